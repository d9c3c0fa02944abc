// The page: its inputs (the form, a dropped file, or the address:
// ?board=NAME&boardfile=URL&loader=URL&com=URL&runtime=1&keys=TEXT), the
// steps of the tools in the module (page.cpp), their words and files
// shown as the tools print and write them, and the boot in the terminal,
// run in slices so that the page stays live.
"use strict";

const $ = (id) => document.getElementById(id);

// SHA-256 of bytes, as sha256sum prints it (the page may be served where
// the browser's own digest is not offered, on a plain http address).
function sha256(bytes) {
  const k = new Uint32Array(64);
  const primes = [];
  for (let n = 2; primes.length < 64; ++n) {
    if (primes.every((p) => n % p !== 0)) primes.push(n);
  }
  const fraction = (x) => ((x - Math.floor(x)) * 2 ** 32) >>> 0;
  primes.forEach((p, i) => { k[i] = fraction(Math.cbrt(p)); });
  const h = new Uint32Array(primes.slice(0, 8).map((p) => fraction(Math.sqrt(p))));
  const length = bytes.length;
  const padded = new Uint8Array(((length + 9 + 63) >> 6) << 6);
  padded.set(bytes);
  padded[length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(length / 2 ** 29));
  view.setUint32(padded.length - 4, (length << 3) >>> 0);
  const w = new Uint32Array(64);
  const rotate = (x, n) => (x >>> n) | (x << (32 - n));
  for (let at = 0; at < padded.length; at += 64) {
    for (let i = 0; i < 16; ++i) w[i] = view.getUint32(at + 4 * i);
    for (let i = 16; i < 64; ++i) {
      const s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >>> 3);
      const s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >>> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    let [a, b, c, d, e, f, g, hh] = h;
    for (let i = 0; i < 64; ++i) {
      const t1 = hh + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) +
                 k[i] + w[i];
      const t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      [hh, g, f, e, d, c, b, a] = [g, f, e, (d + t1) >>> 0, c, b, a, (t1 + t2) >>> 0];
    }
    [a, b, c, d, e, f, g, hh].forEach((x, i) => { h[i] = (h[i] + x) >>> 0; });
  }
  return Array.from(h, (x) => x.toString(16).padStart(8, "0")).join("");
}

const basename = (name) => name.slice(name.lastIndexOf("/") + 1);
const stem = (name) => basename(name).replace(/\.[^.]*$/, "") || "program";

load_zandor().then((z) => {
  z._page_start();
  const call = (name, types, values) => z.ccall(name, "number", types, values);
  const text = () => z.UTF8ToString(z._page_text());

  function put_file(name, bytes) {
    const at = call("page_file_room", ["string", "number"], [name, bytes.length]);
    z.HEAPU8.set(bytes, at);
  }
  function file(name) {
    const size = call("page_file_size", ["string"], [name]);
    if (size < 0) return null;
    const at = call("page_file_data", ["string"], [name]);
    return z.HEAPU8.slice(at, at + size);
  }
  // Bytes to the module's memory for the length of a call.
  function with_bytes(bytes, work) {
    const at = z._malloc(Math.max(bytes.length, 1));
    z.HEAPU8.set(bytes, at);
    try { work(at, bytes.length); } finally { z._free(at); }
  }

  // The built-in boards, loaders and programs.
  const boards = z.UTF8ToString(z._page_boards()).trim().split("\n")
    .map((line) => line.split("\t"));
  const loader_of = (board) => board === "reference" ? "examples/loader.bin"
    : `examples/loaders/loader-${board}.bin`;
  // The built-in board that a board file starts from (its base), whose
  // loader is the file's board's: the reference machine's if it names none.
  const base_of = (board_file) => {
    const text = new TextDecoder().decode(file(board_file) ?? new Uint8Array());
    const base = text.match(/^[ \t]*base[ \t]*=[ \t]*"([^"]*)"/m);
    return base && boards.some(([name]) => name === base[1]) ? base[1] : "reference";
  };
  const option = (select, value, label) => {
    const o = document.createElement("option");
    o.value = value;
    o.textContent = label;
    select.append(o);
    return o;
  };
  for (const [name, description] of boards) option($("board"), name, `${name}: ${description}`);
  option($("board"), "", "a board file of your own…");
  option($("loader"), "", "the board's loader");
  for (const [name] of boards) option($("loader"), loader_of(name), loader_of(name));
  option($("loader"), "-", "a loader file of your own…");
  for (const name of ["examples/hello.com", "bench/cpu_long.com"]) {
    option($("program"), name, name);
  }
  option($("program"), "-", "a .com file of your own…");

  // What the form names, by the page's file names.
  const chosen = { board: "reference", board_file: null, loader: null, com: "examples/hello.com" };

  const term = new Terminal({ convertEol: false, rows: 24, cols: 80 });
  term.open($("terminal"));

  // --- the steps of the tools
  function show_listing(line, fault) {
    $("listing").textContent = line;
    $("listing").classList.toggle("fault", fault);
  }
  function download(name, bytes) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    a.download = name;
    a.textContent = `${name} (${bytes.length} bytes)`;
    a.dataset.name = name;
    $("downloads").append(a);
  }

  function make() {
    stop_run();
    $("facts").textContent = "";
    $("downloads").replaceChildren();
    const board = chosen.board_file ?? chosen.board;
    if (call("page_choose_board", ["string"], [board]) !== 0) {
      show_listing(text(), true);
      return false;
    }
    $("mhz").textContent = String(z._page_board_clock());
    const loader = chosen.loader ?? loader_of(chosen.board_file !== null
      ? base_of(chosen.board_file) : chosen.board);
    let com = chosen.com;
    if ($("runtime").checked && file(com) !== null) {
      const program = file(com);
      const runtime = file("examples/runtime.com");
      const both = new Uint8Array(runtime.length + program.length);
      both.set(runtime);
      both.set(program, runtime.length);
      com = `${stem(com)}-runtime.com`;
      put_file(com, both);
    }
    const rom = `${stem(chosen.com)}.rom`;
    if (call("page_convert", ["string", "string", "string"], [loader, com, rom]) !== 0) {
      show_listing(text(), true);
      return false;
    }
    const image = file(rom);
    $("facts").textContent = `${rom}: ${image.length} bytes, SHA-256 ${sha256(image)}`;
    download(rom, image);
    if (call("page_check", ["string"], [rom]) !== 0) {
      show_listing(text(), true);
      return false;
    }
    show_listing(text(), false);
    const board_name = chosen.board_file === null ? chosen.board : stem(chosen.board_file);
    const chip = `${stem(chosen.com)}-${board_name}.bin`;
    if (call("page_chip", ["string", "string"], [rom, chip]) === 0) download(chip, file(chip));
    boot(rom);
    return true;
  }

  // --- the run
  let rom_booted = null;
  let running = false;  // a slice is due
  let resting = false;  // the program waits for input that has not come
  let run_time = 0;     // the page's time spent running, in ms
  let clock_t_states = 0;
  let last_frame = 0;

  function boot(rom) {
    rom_booted = rom;
    term.reset();
    if (call("page_boot", ["string"], [rom]) !== 0) {
      show_listing(text(), true);
      return;
    }
    const script = $("script").value;
    if (script !== "") feed(script);
    run_time = 0;
    clock_t_states = 0;
    running = true;
    resting = false;
    $("reset").disabled = $("stop").disabled = $("send").disabled = false;
    status("running");
    schedule();
  }

  function status(words) {
    const t = z._page_t_states();
    const seconds = run_time / 1000;
    $("status").textContent = `${words}; ${t} T-states in ${seconds.toFixed(2)} s`;
    $("status").dataset.state = words;
  }

  // The next slice: at once, through a message, which the browser takes
  // between its frames; at the board's clock, at the next frame.
  const channel = new MessageChannel();
  channel.port1.onmessage = slice;
  function schedule() {
    if ($("clock").checked) requestAnimationFrame(slice);
    else channel.port2.postMessage(null);
  }

  function take_output() {
    const size = z._page_output_size();
    if (size > 0) {
      const at = z._page_output_data();
      term.write(z.HEAPU8.slice(at, at + size));
      z._page_output_taken();
    }
  }

  function slice() {
    if (!running) return;
    const started = performance.now();
    let end = 0;
    if ($("clock").checked) {
      const since = last_frame === 0 ? 0 : Math.min(started - last_frame, 100);
      clock_t_states = Math.max(clock_t_states, z._page_t_states()) +
                       since * 1000 * z._page_board_clock();
      end = clock_t_states;
    }
    last_frame = started;
    const state = z._page_run(end, 15);
    run_time += performance.now() - started;
    take_output();
    if (state === 0) {
      status("running");
      schedule();
    } else if (state === 1) {
      resting = true;
      last_frame = 0;
      status("waiting for a key");
    } else {
      running = false;
      $("stop").disabled = $("send").disabled = true;
      status(text());
    }
  }

  function wake() {
    if (running && resting) {
      resting = false;
      schedule();
    }
  }
  function stop_run() {
    if (running) {
      running = false;
      z._page_stop();
      take_output();
      status(text());
    }
    $("stop").disabled = $("send").disabled = true;
  }

  const encoder = new TextEncoder();
  // A terminal's erase key arrives as BS, as zandor-boot gives it.
  term.onData((data) => {
    if (!running) return;
    const bytes = encoder.encode(data).map((b) => (b === 0x7F ? 0x08 : b));
    with_bytes(bytes, (at, n) => z._page_type(at, n));
    wake();
  });
  function feed(script) {
    with_bytes(encoder.encode(script), (at, n) => z._page_feed(at, n));
    wake();
  }

  // --- the form
  function pick_file(input, then) {
    input.onchange = async () => {
      const f = input.files[0];
      if (f) then(basename(f.name), new Uint8Array(await f.arrayBuffer()));
      input.value = "";
    };
    input.click();
  }
  $("board").onchange = () => {
    if ($("board").value === "") {
      pick_file($("board-file"), (name, bytes) => {
        put_file(name, bytes);
        chosen.board_file = name;
        option($("board"), name, name).selected = true;
        make();
      });
      return;
    }
    const built_in = boards.some(([name]) => name === $("board").value);
    chosen.board = built_in ? $("board").value : chosen.board;
    chosen.board_file = built_in ? null : $("board").value;
    make();
  };
  $("loader").onchange = () => {
    if ($("loader").value === "-") {
      pick_file($("loader-file"), (name, bytes) => {
        put_file(name, bytes);
        chosen.loader = name;
        option($("loader"), name, name).selected = true;
        make();
      });
      return;
    }
    chosen.loader = $("loader").value || null;
    make();
  };
  function use_program(name, bytes) {
    if (bytes) put_file(name, bytes);
    chosen.com = name;
    if (![...$("program").options].some((o) => o.value === name)) option($("program"), name, name);
    $("program").value = name;
    make();
  }
  $("program").onchange = () => {
    if ($("program").value === "-") pick_file($("program-file"), use_program);
    else use_program($("program").value, null);
  };
  $("runtime").onchange = make;
  $("make").onclick = make;
  $("reset").onclick = () => { if (rom_booted) { stop_run(); boot(rom_booted); } };
  $("stop").onclick = stop_run;
  $("send").onclick = () => { if (running) feed($("script").value); };
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", async (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    const f = event.dataTransfer.files[0];
    if (f) use_program(basename(f.name), new Uint8Array(await f.arrayBuffer()));
  });

  // --- the address: the same inputs, converted and booted at once. A
  // built-in file's name is taken as that file; any other is fetched, and
  // one that cannot be is missing, as the tools find a file that is not
  // there.
  async function fetched(url) {
    if (file(url) !== null) return url;
    const where = new URL(url, location.href);
    const name = basename(where.pathname);
    // A value that names no file of its own (nothing, a folder, the page
    // itself) is a name that opens nothing, as the tools find it.
    if (url === "" || name === "" || where.pathname === location.pathname) return url;
    if (name === url) return name;
    try {
      const answer = await fetch(url);
      if (answer.ok) put_file(name, new Uint8Array(await answer.arrayBuffer()));
    } catch (error) {
      // the name stays missing
    }
    return name;
  }
  (async () => {
    const asked = new URLSearchParams(location.search);
    if (asked.has("board")) chosen.board = asked.get("board");
    if (asked.has("boardfile")) chosen.board_file = await fetched(asked.get("boardfile"));
    if (asked.has("loader")) chosen.loader = await fetched(asked.get("loader"));
    if (asked.has("com")) chosen.com = await fetched(asked.get("com"));
    $("runtime").checked = asked.get("runtime") === "1";
    $("clock").checked = asked.get("clock") === "1";
    if (asked.has("keys")) $("script").value = asked.get("keys");
    $("board").value = chosen.board;
    if (chosen.board_file !== null) option($("board"), chosen.board_file, chosen.board_file).selected = true;
    if (chosen.loader !== null) {
      if (![...$("loader").options].some((o) => o.value === chosen.loader)) {
        option($("loader"), chosen.loader, chosen.loader);
      }
      $("loader").value = chosen.loader;
    }
    if (![...$("program").options].some((o) => o.value === chosen.com)) {
      option($("program"), chosen.com, chosen.com);
    }
    $("program").value = chosen.com;
    if (asked.toString() !== "") make();
    document.body.dataset.ready = "1";
    document.body.dataset.ready_ms = String(Math.round(performance.now()));
  })();
});
