// The demo page: what the service's web application does with the desktop
// client's commands, plus the scenarios that the end-to-end tests select.
'use strict';

// What the page saw of the desktop marker before any scenario ran.
const markerSeen = { atScript: window.__ORVANTA_DESKTOP__ === true, attributeSets: 0 };
new MutationObserver(() => {
  if (document.documentElement.dataset.orvantaDesktop === '1') markerSeen.attributeSets += 1;
}).observe(document.documentElement, { attributes: true, attributeFilter: ['data-orvanta-desktop'] });

const demo = (() => {
  const scenarios = {};
  const ipc = () => window.__ORVANTA_IPC__;

  function record(label, value, isError) {
    const item = document.createElement('li');
    item.textContent = `${label}: ${typeof value === 'string' ? value : JSON.stringify(value)}`;
    if (isError) item.className = 'error';
    document.getElementById('records').appendChild(item);
  }

  // Calls a command and shows what came back; never throws.
  async function call(name, args) {
    console.log(`call ${name}`);
    try {
      const value = await ipc().invoke(name, args);
      record(name, value, false);
      return { ok: true, value };
    } catch (error) {
      record(name, error, true);
      return { ok: false, error };
    }
  }

  async function report(name, value) {
    await fetch('/test/report', { method: 'POST', body: JSON.stringify({ name, value }) });
  }

  function button(label, action) {
    const element = document.createElement('button');
    element.textContent = label;
    element.addEventListener('click', action);
    document.getElementById('controls').appendChild(element);
    return element;
  }

  const isMarked = () =>
    window.__ORVANTA_DESKTOP__ === true && document.documentElement.dataset.orvantaDesktop === '1';

  // The page's own timers (the marker here, the player's status), which a
  // benchmark stops: it times the client with nothing else of the page running.
  const timers = [];
  const every = (action, ms) => timers.push(setInterval(action, ms));
  const hush = () => timers.splice(0).forEach(clearInterval);

  function showMarker() {
    const marker = document.getElementById('desktop-marker');
    const text = isMarked() ? 'cliente de escritorio' : 'navegador';
    // Written only when it changes: a rewrite repaints the page ten times a second.
    if (marker.textContent !== text) marker.textContent = text;
    marker.classList.toggle('marked', isMarked());
  }

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function waitFor(condition, ms) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      if (condition()) return true;
      await delay(25);
    }
    return condition();
  }

  async function showAppInfo() {
    if (!ipc()) return;
    const info = await call('get_app_info', {});
    if (info.ok) {
      document.getElementById('app-info').textContent =
        `${info.value.version} · ${info.value.platform} · ${info.value.arch}`;
    }
  }

  async function start() {
    every(showMarker, 100);
    showMarker();
    showAppInfo();
    const scenario = await (await fetch('/test/scenario')).text();
    if (scenarios[scenario]) {
      try {
        await scenarios[scenario]();
      } catch (error) {
        await report('scenario-error', String(error));
      }
    }
  }

  return { scenarios, call, report, record, button, isMarked, waitFor, delay, ipc, start, every, hush };
})();

// The marker arrives from the setup hook and once more about 500 ms later,
// whichever of the two finds this page loaded; a reload is not marked again.
demo.scenarios.marker = async () => {
  await demo.delay(1500);
  if (sessionStorage.getItem('reloaded')) {
    await demo.report('marker-after-reload', demo.isMarked());
    return;
  }
  // On a busy machine the marker may come later than that.
  await demo.waitFor(demo.isMarked, 30000);
  await demo.report('marker', { marked: demo.isMarked(), ...markerSeen });
  sessionStorage.setItem('reloaded', '1');
  location.reload();
};

demo.scenarios.dispatch = async () => {
  const answers = {};
  const info = await demo.ipc().invoke('get_app_info', { ignored: [1, 2] });
  answers.appInfo = JSON.stringify(info);
  for (const name of ['no_such_command', 'Get_App_Info', 'get_app_info ', 'get_app', 'play_vod ']) {
    answers[name] = await demo.call(name, {});
  }
  answers.playVodEmpty = await demo.call('play_vod', {});
  answers.playVodBadType = await demo.call('play_vod', { vodId: '1', title: 't', streamType: 5 });
  answers.viewportString = await demo.call('set_player_viewport', { viewport: 'x' });
  answers.argsNotObject = await demo.call('play_vod', 42);
  answers.stopPlayer = await demo.call('stop_player', {});
  answers.hugePayload = await demo.call('play_vod', { vodId: 'x'.repeat(20 * 1024 * 1024), title: 't' });
  answers.afterHuge = JSON.stringify(await demo.ipc().invoke('get_app_info'));
  await demo.report('dispatch', answers);
};

demo.scenarios.idle = async () => {
  await demo.report('ready', true);
};

// Round trips from the page, for the benchmark: 1,000 calls answered by the
// dispatcher at once and 1,000 answered from a task. Only their mean: the
// page's clock may count whole milliseconds, too coarse for one call.
demo.measureRoundTrips = async (call, count = 1000) => {
  const started = performance.now();
  for (let i = 0; i < count; i += 1) {
    try {
      await call();
    } catch (error) {
      // A rejection is a round trip too.
    }
  }
  return { mean: (performance.now() - started) / count };
};

// The page waits, quiet, for the benchmark's step, which comes once the web
// view has settled after the load; the step names the order of the kinds.
// Each kind of call is first made untimed, as the floor's page does with its
// echo.
demo.scenarios.bench = async () => {
  demo.hush();
  const calls = {
    appInfo: () => demo.ipc().invoke('get_app_info', {}),
    task: () => demo.ipc().invoke('get_player_status', {}),
  };
  const steps = async (from) => (await fetch(`/test/steps?from=${from}`)).json();
  const earlier = (await steps(0)).length;  // posted for the pages of earlier rounds
  await demo.report('bench-ready', earlier);
  let step;
  while (!(step = (await steps(earlier))[0])) await demo.delay(1000);
  for (const kind of step.order) await demo.measureRoundTrips(calls[kind], 300);
  const figures = {};
  for (const kind of step.order) figures[kind] = await demo.measureRoundTrips(calls[kind]);
  await demo.report('bench', figures);
};

// The shell's own commands behind the access tables, from this remote page.
demo.scenarios.access = async () => {
  const answers = {};
  answers.innerSize = await demo.call('window.inner_size', {});
  answers.title = await demo.call('window.title', {});
  answers.appVersion = await demo.call('app.version', {});
  answers.open = await demo.call('shell.open', { path: 'https://orvanta.tv/' });
  answers.close = await demo.call('window.close', {});
  answers.register = await demo.call('deep_link.register', { protocol: 'orvanta' });
  answers.spawn = await demo.call('shell.spawn', { program: 'sh', args: ['-c', 'touch "$HOME/spawned"'] });
  answers.theme = await demo.call('window.theme', {});
  await demo.report('access', answers);
};

// The program's commands from the service's page, then from a page of another
// origin that the service's page leads to (the loopback address in place of
// localhost is another origin): each command with arguments it would run with.
demo.programCommands = {
  play_vod: { vodId: 'demo-title', title: 'Película' },
  play_channel: { streamId: '7', title: 'Canal', viewport: { x: 0, y: 0, width: 320, height: 180 } },
  play_channel_fullscreen: { streamId: '7', title: 'Canal' },
  player_command: { command: 'get_property', value: 'pause' },
  stop_player: {},
  get_player_status: {},
  get_episode_selection: {},
  set_player_viewport: { viewport: { x: 0, y: 0, width: 320, height: 180 } },
  enter_player_fullscreen: {},
  exit_player_fullscreen_to_preview: {},
  resolve_stream: { vodId: 'demo-title' },
  resolve_channel_stream: { streamId: '7' },
  get_app_info: {},
};

demo.scenarios.origin = async () => {
  if (location.hostname !== '127.0.0.1') {
    await fetch('/api/demo/sign-in', { method: 'POST', credentials: 'same-origin' });
    await demo.report('origin-service', {
      appInfo: await demo.call('get_app_info', {}),
      status: await demo.call('get_player_status', {}),
      title: await demo.call('resolve_stream', { vodId: 'demo-title' }),
      unknown: await demo.call('no_such_command', {}),
    });
    location.href = `http://127.0.0.1:${location.port}/page/index.html`;
    return;
  }
  // No channel here: the client's message handler straight, as a page
  // without the channel could try.
  const answers = {};
  for (const [name, args] of Object.entries(demo.programCommands)) answers[name] = await demo.postDirect(name, args);
  answers.no_such_command = await demo.postDirect('no_such_command', {});
  answers['window.title'] = await demo.postDirect('window.title', {});
  await demo.report('origin-foreign', { origin: location.origin, hasChannel: demo.ipc() !== undefined, answers });
};

// A call posted to the client's message handler without the channel's key;
// the answer's envelope, or why there is none.
demo.postDirect = async (name, args) => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.orvantaIpc) return { ok: false, value: 'no message handler' };
  try {
    return JSON.parse(await handlers.orvantaIpc.postMessage(JSON.stringify({ cmd: name, args })));
  } catch (error) {
    return { ok: false, value: String(error) };
  }
};

// The service's page leads the main window to a page of another origin,
// which sends the window back to the service through a redirect to a slow
// page of the service: until that page commits, the other origin's page
// keeps running and calls the client, with the channel if it had one and
// straight to the handler. It keeps what it got in its own storage (a page
// on its way out can load nothing), and reports it when the service's page,
// back, leads the window to it once more.
demo.scenarios.redirect = async () => {
  if (location.hostname === '127.0.0.1') {
    const kept = localStorage.getItem('redirect-calls');
    if (kept !== null) {
      await demo.report('redirect-foreign-calls', JSON.parse(kept));
      return;
    }
    const calls = [];
    location.href = '/test/redirect-to-service';
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline) {
      const call = { channel: demo.ipc() !== undefined, direct: await demo.postDirect('resolve_stream', { vodId: 'demo-title' }) };
      if (call.channel) call.invoked = await demo.call('resolve_stream', { vodId: 'demo-title' });
      calls.push(call);
      localStorage.setItem('redirect-calls', JSON.stringify(calls));
      await demo.delay(25);
    }
    return;
  }
  const toForeign = `http://127.0.0.1:${location.port}/page/index.html`;
  if (sessionStorage.getItem('redirect') === 'away') {
    await demo.report('redirect-back', {
      hasChannel: demo.ipc() !== undefined,
      appInfo: await demo.call('get_app_info', {}),
    });
    sessionStorage.setItem('redirect', 'back');
    location.href = toForeign;
    return;
  }
  if (sessionStorage.getItem('redirect') === 'back') return;
  await fetch('/api/demo/sign-in', { method: 'POST', credentials: 'same-origin' });
  sessionStorage.setItem('redirect', 'away');
  location.href = toForeign;
};
