void (async () => {
  const timeScale = /*@TIME_SCALE@*/;
  const post = (...parts) =>
    window.webkit.messageHandlers[/*@HANDLER@*/].postMessage(parts.join('\n'));
  // Every wait and every elapsed-time check of a page script goes through
  // scaled, so that tests can run the scripts fast.
  const scaled = (ms) => ms * timeScale;
  const pause = (min, max) =>
    new Promise((done) => setTimeout(done, scaled(min + Math.random() * (max - min))));
/*@BODY@*/
})();
