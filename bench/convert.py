#!/usr/bin/env python3
"""The job of zandor as a short Python script, the kind a user might write
instead; bench/run measures it beside zandor and cat.

    convert.py loader.bin file.com file.rom
"""
import sys

loader_name, com_name, rom_name = sys.argv[1:4]
with open(loader_name, "rb") as file:
    loader = file.read(192)
with open(com_name, "rb") as file:
    program = file.read()
if len(loader) < 192 or not program or len(program) % 128 or len(program) > 64256:
    sys.exit("convert.py: bad loader or .com file")

rom = bytearray(loader)
room = 8000 - 3
while program:
    block, program = program[:room], program[room:]
    rom += len(block).to_bytes(2, "little") + block + (b"\x01" if program else b"\x00")
    room = 8192 - 3
with open(rom_name, "wb") as file:
    file.write(rom)
