// The command channel under attack: calls from frames that are not the page,
// and a call that takes long to read.
'use strict';

// Runs inside a frame: posts straight to the native handler, as a frame that
// did not get the page's entry point can, and tells the page what came back.
async function channelProbe() {
  const results = {};
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.orvantaIpc;
  results.hasHandler = Boolean(handler);
  results.hasEntryPoint = typeof window.__ORVANTA_IPC__ !== 'undefined';
  const calls = {
    appInfo: { cmd: 'get_app_info', args: {} },
    resolve: { cmd: 'resolve_stream', args: { vodId: '1' } },
    status: { cmd: 'get_player_status', args: {} },
    shell: { cmd: 'window.inner_size', args: {} },
  };
  for (const [name, call] of Object.entries(calls)) {
    if (!handler) break;
    try {
      const answer = JSON.parse(await handler.postMessage(JSON.stringify(call)));
      results[name] = { ok: answer.ok, value: answer.value };
    } catch (error) {
      results[name] = { ok: false, value: String(error) };
    }
  }
  parent.postMessage({ channelProbe: results }, '*');
}

if (window !== window.top) {
  // The cross-origin frame loads this file from its own page.
  channelProbe();
} else if (typeof demo !== 'undefined') {
  const inline = `<script>(${channelProbe})()<\/script>`;
  const frames = {
    crossOrigin: (frame) => { frame.src = 'http://127.0.0.1:3000/page/frame.html'; },
    sandboxed: (frame) => { frame.sandbox = 'allow-scripts'; frame.srcdoc = inline; },
    data: (frame) => { frame.src = `data:text/html,${encodeURIComponent(inline)}`; },
  };

  demo.scenarios.frames = async () => {
    const answers = {};
    const arrived = new Promise((resolve) => {
      const pending = new Map();
      for (const [name, load] of Object.entries(frames)) {
        const frame = document.createElement('iframe');
        load(frame);
        document.body.appendChild(frame);
        pending.set(frame.contentWindow, name);
      }
      window.addEventListener('message', (event) => {
        const name = pending.get(event.source);
        if (!name || !event.data || !event.data.channelProbe) return;
        answers[name] = event.data.channelProbe;
        pending.delete(event.source);
        if (pending.size === 0) resolve();
      });
    });
    await arrived;

    // The page itself, through its entry point and straight to the handler.
    answers.top = {
      appInfo: await demo.call('get_app_info', {}),
      shell: await demo.call('window.title', {}),
    };
    answers.topWithoutEntryPoint = JSON.parse(await window.webkit.messageHandlers.orvantaIpc.postMessage(
      JSON.stringify({ cmd: 'get_app_info', args: {} })));
    await demo.report('frames', answers);
  };

  // A call just below the size limit takes long to read; meanwhile the window
  // still answers what comes next without reading it.
  demo.scenarios['heavy-call'] = async () => {
    const filler = new Array(8 * 1024 * 1024 - 64).fill(1);
    let heavyDone = false;
    const heavy = demo.ipc().invoke('get_app_info', { filler }).then(
      (value) => { heavyDone = true; return { ok: true, value }; },
      (error) => { heavyDone = true; return { ok: false, error }; });
    const probe = JSON.parse(await window.webkit.messageHandlers.orvantaIpc.postMessage(0));
    const answeredWhileHeavyPending = !heavyDone;
    await demo.report('heavy-call', { probe, answeredWhileHeavyPending, heavy: await heavy });
  };
}
