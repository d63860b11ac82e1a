// The player on the demo page: a small catalogue whose film plays over the
// whole window and whose live channel plays in a preview rectangle of the
// page, with the player's controls, its status and the episode choice. Tests
// drive the same page step by step (the "player" scenario).
'use strict';

const playerDemo = (() => {
  const FILM = { vodId: 'demo-title', title: 'Película de demostración' };
  const GONE_FILM = { vodId: 'sin-video-404', title: 'Película sin vídeo' };
  const FAILING_FILM = { vodId: 'sin-video-500', title: 'Película con el servidor caído' };
  const CHANNEL = { streamId: '7', title: 'Canal 7 en directo' };
  const FAILING_CHANNEL = { streamId: 'caido-500', title: 'Canal caído' };
  const EPISODES = {
    seriesId: 'serie-demo',
    episodes: [
      { id: 'e1', title: 'Episodio 1: El comienzo' },
      { id: 'e2', title: 'Episodio 2: La señal' },
      { id: 'e3', title: 'Episodio 3: El regreso' },
    ],
  };
  const STATUS_INTERVAL_MS = 1000;

  // What the page asked of the player: a preview follows the page's layout
  // until it goes fullscreen.
  const view = { preview: false, fullscreen: false, viewportCalls: 0, restoreEvents: [] };

  const element = (tag, attributes = {}, children = []) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) node.appendChild(child);
    return node;
  };
  const button = (label, action, id) => {
    const node = element('button', id ? { id, text: label } : { text: label });
    node.addEventListener('click', action);
    return node;
  };
  const row = (...children) => element('div', { class: 'row' }, children);

  // The preview box in CSS pixels of the page, which are the web view's
  // logical pixels; the client scales them.
  const previewBox = () => document.getElementById('preview');
  function previewViewport() {
    const rect = previewBox().getBoundingClientRect();
    return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
  }

  function setPlaying(preview, fullscreen) {
    view.preview = preview;
    view.fullscreen = fullscreen;
    document.body.classList.toggle('previewing', preview && !fullscreen);
  }

  async function playFilm(film = FILM) {
    setPlaying(false, false);
    return demo.call('play_vod', film);
  }

  async function playPreview(channel = CHANNEL) {
    setPlaying(true, false);
    const answer = await demo.call('play_channel', { ...channel, viewport: previewViewport() });
    if (!answer.ok) setPlaying(false, false);
    return answer;
  }

  async function playFullscreen(channel = CHANNEL) {
    setPlaying(false, true);
    return demo.call('play_channel_fullscreen', channel);
  }

  async function enterFullscreen() {
    const answer = await demo.call('enter_player_fullscreen', {});
    if (answer.ok) setPlaying(view.preview, true);
    return answer;
  }

  async function backToPreview() {
    const answer = await demo.call('exit_player_fullscreen_to_preview', {});
    if (answer.ok) setPlaying(true, false);
    return answer;
  }

  async function stop() {
    setPlaying(false, false);
    return demo.call('stop_player', {});
  }

  const action = (command, value) => demo.call('player_command', value === undefined ? { command } : { command, value });

  // The preview rectangle moves with the layout: window size, the elements
  // around it and scrolling. Also while fullscreen: the client only keeps
  // the rectangle then, and the page cannot tell when a click in the
  // window's corner has brought the preview back.
  let followPending = false;
  function followLayout() {
    if (!view.preview || followPending) return;
    followPending = true;
    requestAnimationFrame(async () => {
      followPending = false;
      if (!view.preview) return;
      view.viewportCalls += 1;
      const answer = await demo.ipc().invoke('set_player_viewport', { viewport: previewViewport() }).then(
        () => ({ ok: true }), (error) => ({ ok: false, error }));
      if (!answer.ok) demo.record('set_player_viewport', answer.error, true);
    });
  }

  // Sent by the client when a fullscreen preview's player has ended, so that
  // the page can offer the preview again.
  function onRestorePreview(event) {
    view.restoreEvents.push(event.detail);
    setPlaying(false, false);
    demo.record('ov:restore-tv-preview', event.detail, false);
    document.getElementById('restore-notice').hidden = false;
  }

  async function showStatus() {
    if (!demo.ipc()) return;
    try {
      const status = await demo.ipc().invoke('get_player_status', {});
      document.getElementById('player-status').textContent =
        status.running ? `reproduciendo «${status.title}» (${status.vod_id})` : 'detenido';
      document.getElementById('player-error').textContent = status.last_error ?? '';
    } catch (error) {
      document.getElementById('player-status').textContent = `sin estado: ${error}`;
    }
  }

  async function readEpisodeChoice() {
    const answer = await demo.call('get_episode_selection', {});
    if (answer.ok) {
      document.getElementById('episode-choice').textContent =
        answer.value === null ? 'ningún episodio elegido' : answer.value;
    }
    return answer;
  }

  function catalogue() {
    const channelCard = element('article', { class: 'card', id: 'channel-card' }, [
      element('h3', { text: CHANNEL.title }),
      element('p', { text: 'Directo HLS en la vista previa de la página' }),
      element('div', { id: 'preview', text: 'vista previa' }),
      row(
        button('Ver en vista previa', () => playPreview(), 'play-preview'),
        button('Pantalla completa', enterFullscreen, 'enter-fullscreen'),
        button('Volver a la vista previa', backToPreview, 'exit-fullscreen'),
        button('Canal a pantalla completa', () => playFullscreen(), 'play-fullscreen')),
      element('p', { id: 'restore-notice', hidden: '', text: 'El reproductor se cerró. ' }, [
        button('Reanudar vista previa', () => {
          document.getElementById('restore-notice').hidden = true;
          playPreview();
        }),
      ]),
    ]);
    const filmCard = element('article', { class: 'card' }, [
      element('h3', { text: FILM.title }),
      element('p', { text: 'MP4 a ventana completa; la tecla q del reproductor la termina' }),
      row(button('Ver película', () => playFilm(), 'play-film')),
    ]);
    const failingCard = element('article', { class: 'card' }, [
      element('h3', { text: 'Fallos' }),
      element('p', { text: 'Contenido cuyo servidor de vídeo responde con un error HTTP' }),
      row(
        button(FAILING_CHANNEL.title, () => playPreview(FAILING_CHANNEL)),
        button(GONE_FILM.title, () => playFilm(GONE_FILM)),
        button(FAILING_FILM.title, () => playFilm(FAILING_FILM))),
    ]);

    const volume = element('input', { id: 'volume', type: 'range', min: '0', max: '130', value: '100' });
    volume.addEventListener('change', () => action('volume', volume.value));
    const controls = element('section', { id: 'player-controls' }, [
      element('h2', { text: 'Reproductor' }),
      row(
        button('Pausa', () => action('pause')),
        button('Reanudar', () => action('resume')),
        button('Pausa/continuar', () => action('toggle-pause')),
        button('−10 s', () => action('seek-relative', '-10')),
        button('+10 s', () => action('seek-relative', '10')),
        button('Al principio', () => action('seek', '0')),
        element('label', { text: 'Volumen ' }, [volume]),
        button('Silencio', () => action('mute')),
        button('Detener', stop, 'stop')),
      row(
        button('Pistas', () => action('get-tracks')),
        button('Sin subtítulos', () => action('sub-off')),
        button('Subtítulos 1', () => action('sub-track', '1')),
        button('Audio 1', () => action('audio-track', '1')),
        button('Posición', () => action('get-time-pos')),
        button('Duración', () => action('get-duration')),
        button('¿En pausa?', () => action('get-pause'))),
      row(
        button('Abrir selector', () => action('open-selector')),
        button('Cerrar selector', () => action('close-selector')),
        button('Mostrar flecha', () => action('show-back-arrow')),
        button('Ocultar flecha', () => action('hide-back-arrow')),
        button('Enviar episodios', () => action('send-episode-data', JSON.stringify(EPISODES))),
        button('Leer episodio elegido', readEpisodeChoice)),
      element('p', {}, [element('strong', { text: 'Estado: ' }), element('span', { id: 'player-status', text: '…' })]),
      element('p', { class: 'error', id: 'player-error' }),
      element('p', {}, [element('strong', { text: 'Episodio: ' }), element('span', { id: 'episode-choice' })]),
      element('label', { text: 'Buscar en el catálogo ' }, [element('input', { id: 'search', type: 'text' })]),
    ]);

    const section = element('section', { id: 'catalogue' }, [
      element('h2', { text: 'Catálogo' }),
      element('div', { class: 'cards' }, [channelCard, filmCard, failingCard]),
      controls,
    ]);
    const main = document.querySelector('main');
    main.insertBefore(section, main.firstChild);
  }

  function install() {
    catalogue();
    new ResizeObserver(followLayout).observe(previewBox());
    window.addEventListener('resize', followLayout);
    window.addEventListener('scroll', followLayout, { passive: true });
    window.addEventListener('ov:restore-tv-preview', onRestorePreview);
    demo.every(showStatus, STATUS_INTERVAL_MS);
  }

  return {
    FILM, GONE_FILM, CHANNEL, FAILING_CHANNEL, EPISODES, view,
    install, previewViewport, playFilm, playPreview, playFullscreen, enterFullscreen, backToPreview, stop, action,
    readEpisodeChoice, showStatus,
  };
})();

playerDemo.install();

// The catalogue as a new user sees it: signed in, nothing else.
demo.scenarios.demo = async () => {
  await streamDemo.signIn();
  await playerDemo.showStatus();
};

// A test drives the page one step at a time through the demo service; each
// step's outcome is reported as "step-N". The steps done survive a reload.
demo.scenarios.player = async () => {
  await streamDemo.signIn();
  let timedPlay = Promise.resolve(null);
  // How often the page asks for steps, and until when it does not ask.
  let pollMs = 50;
  let silentUntil = 0;
  const steps = {
    call: (step) => demo.call(step.name, step.args ?? {}),
    playFilm: () => playerDemo.playFilm(),
    // For a benchmark: the page's own timers stopped and steps asked for
    // every `pollMs`; then a silence of `ms` in which it asks for none.
    hush: (step) => {
      demo.hush();
      pollMs = step.pollMs;
      return true;
    },
    silence: (step) => {
      silentUntil = Date.now() + step.ms;
      return { until: silentUntil };
    },
    // Starts the film without waiting, then keeps silent for `silentMs` if
    // given; the clock time of the call, for timing.
    timedPlayFilm: (step) => {
      const calledAt = Date.now();
      if (step.silentMs) silentUntil = calledAt + step.silentMs;
      timedPlay = playerDemo.playFilm();
      return { calledAt };
    },
    // The answer of that play, once it has come.
    timedPlayAnswer: () => timedPlay,
    playFilmId: (step) => playerDemo.playFilm({ vodId: step.vodId, title: step.title }),
    playPreview: () => playerDemo.playPreview(),
    playFailingChannel: () => playerDemo.playPreview(playerDemo.FAILING_CHANNEL),
    playFullscreen: () => playerDemo.playFullscreen(),
    enterFullscreen: () => playerDemo.enterFullscreen(),
    backToPreview: () => playerDemo.backToPreview(),
    stop: () => playerDemo.stop(),
    action: (step) => playerDemo.action(step.command, step.value),
    // Steps that run at the same time, and one that runs on without waiting.
    together: (step) => Promise.all(step.steps.map((inner) => steps[inner.op](inner))),
    detached: (step) => {
      steps[step.step.op](step.step);
      return true;
    },
    // The preview box as the page lays it out, and the page's own view.
    layout: () => ({
      viewport: playerDemo.previewViewport(),
      inner: { width: window.innerWidth, height: window.innerHeight },
      scale: window.devicePixelRatio,
      viewportCalls: playerDemo.view.viewportCalls,
    }),
    // Another layout: the box grows or shrinks with the page around it.
    wide: (step) => {
      document.body.classList.toggle('wide-preview', step.on);
      return playerDemo.previewViewport();
    },
    // The search field emptied and focused, and where a click reaches it.
    focusSearch: () => {
      const search = document.getElementById('search');
      search.value = '';
      search.scrollIntoView({ block: 'nearest' });
      search.focus();
      const rect = search.getBoundingClientRect();
      return {
        focused: document.activeElement?.id ?? null,
        x: Math.round(rect.left + rect.width / 2),
        y: Math.round(rect.top + rect.height / 2),
      };
    },
    searchText: () => ({ value: document.getElementById('search').value, focused: document.activeElement?.id }),
    restoreEvents: () => playerDemo.view.restoreEvents,
    // Rectangles that no layout gives: JSON carries NaN and infinities as null.
    oddViewport: (step) => {
      const viewports = {
        nan: { x: NaN, y: 0, width: 320, height: 180 },
        infinite: { x: 0, y: 0, width: Infinity, height: 180 },
        huge: { x: 1e308, y: -1e308, width: 2 ** 53, height: 1e12 },
        negative: { x: -500, y: -20.5, width: -1, height: 0 },
      };
      return demo.call(step.name ?? 'set_player_viewport', { ...(step.args ?? {}), viewport: viewports[step.kind] });
    },
    // The reload itself comes after the step's report: a reload under way
    // would cancel the report's request.
    reload: () => true,
  };
  let done = Number(sessionStorage.getItem('stepsDone') ?? 0);
  if (done > 0) await demo.report('reloaded', done);
  for (;;) {
    const pending = await (await fetch(`/test/steps?from=${done}`)).json();
    for (const step of pending) {
      const index = done;
      done += 1;
      sessionStorage.setItem('stepsDone', String(done));
      let outcome;
      try {
        outcome = await steps[step.op](step);
      } catch (error) {
        outcome = { thrown: String(error) };
      }
      await demo.report(`step-${index}`, outcome ?? null);
      if (step.op === 'reload') {
        location.reload();
        return;
      }
    }
    await demo.delay(Math.max(pollMs, silentUntil - Date.now()));
  }
};
