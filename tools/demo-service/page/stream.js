// Stream resolution on the demo page: sign in and out of the demo service,
// resolve a title or a channel and show the record that comes back.
'use strict';

const streamDemo = (() => {
  async function post(path) {
    const response = await fetch(path, { method: 'POST', credentials: 'same-origin' });
    return response.json();
  }

  const signIn = async () => {
    const answer = await post('/api/demo/sign-in');
    demo.record('sesión', 'iniciada', false);
    return answer.session;
  };
  const signOut = async () => {
    await post('/api/demo/sign-out');
    demo.record('sesión', 'cerrada', false);
  };

  const resolveTitle = (vodId, extra = {}) => demo.call('resolve_stream', { vodId, ...extra });
  const resolveChannel = (streamId) => demo.call('resolve_channel_stream', { streamId });

  // An answer as the page sees it, with its keys in the order they arrived.
  const asText = (answer) => ({ ...answer, text: JSON.stringify(answer.ok ? answer.value : answer.error) });

  function controls() {
    demo.button('Iniciar sesión', signIn);
    demo.button('Cerrar sesión', signOut);
    demo.button('Resolver título', () => resolveTitle('demo-title'));
    demo.button('Resolver canal', () => resolveChannel('7'));
    demo.button('Título con error 500', () => resolveTitle('broken-500'));
    demo.button('Título con error 404', () => resolveTitle('missing-404'));
  }

  return { signIn, signOut, resolveTitle, resolveChannel, asText, controls };
})();

streamDemo.controls();

// Without a session the service refuses; with one it answers the addresses
// of its own media, and its broken titles answer like a failing service.
demo.scenarios.stream = async () => {
  const answers = {};
  await streamDemo.signOut();
  document.cookie = 'ov_lang=es-ES; path=/';
  answers.signedOutTitle = streamDemo.asText(await streamDemo.resolveTitle('demo-title'));
  answers.signedOutChannel = streamDemo.asText(await streamDemo.resolveChannel('7'));
  answers.session = await streamDemo.signIn();
  answers.title = streamDemo.asText(
    await streamDemo.resolveTitle('demo-title', { streamType: ' Movie ', streamExt: '.MP4', seriesId: null }));
  answers.channel = streamDemo.asText(await streamDemo.resolveChannel('7'));
  answers.broken = streamDemo.asText(await streamDemo.resolveTitle('broken-500'));
  answers.missing = streamDemo.asText(await streamDemo.resolveTitle('missing-404'));
  answers.withoutVodId = await demo.call('resolve_stream', { streamType: 'movie' });
  await demo.report('stream', answers);
};
