// Installed by the host at document start, before any page script runs. It defines
// window.__PELMIRAN__ = { invoke, listen }. The invoke key stays inside this closure: every
// function the key passes through is captured here before the page can replace it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.pelmiran;
  if (!channel || window.__PELMIRAN__) return;
  var post = channel.postMessage.bind(channel);
  var key = '@@INVOKE_KEY@@';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isView = ArrayBuffer.isView;
  var NativeArrayBuffer = ArrayBuffer;
  var NativePromise = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var listeners = new Map();
  var nextListener = 1;
  // Deep links can arrive before the page listens (a link that started the application): they
  // are held and handed to the first listener of their event.
  var HELD_EVENT = 'deep-link://new-url';
  var held = [];

  function invoke(cmd, args) {
    var bytes = args instanceof NativeArrayBuffer || isView(args);
    var argsText = bytes || args === undefined ? '{}' : stringify(args);
    if (argsText === undefined) argsText = '{}';
    // Built by concatenation of primitives only, so no page-defined toJSON ever sees the key.
    var message = '{"key":' + stringify(key) + ',"cmd":' + stringify(String(cmd)) +
      ',"bytes":' + (bytes ? 'true' : 'false') + ',"args":' + argsText + '}';
    return new NativePromise(function (resolve, reject) {
      post(message).then(function (text) {
        var answer = parse(text);
        if (answer && Object.prototype.hasOwnProperty.call(answer, 'ok')) resolve(answer.ok);
        else reject(answer ? answer.error : answer);
      }, reject);
    });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextListener++;
    var set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, handler);
    if (name === HELD_EVENT && held.length > 0) {
      var waiting = held;
      held = [];
      setTimeout(function () {
        waiting.forEach(function (payload) {
          try { handler(payload); } catch (e) { console.error(e); }
        });
      }, 0);
    }
    return NativePromise.resolve(function unlisten() {
      var current = listeners.get(name);
      if (current) current.delete(id);
    });
  }

  function dispatch(event, payload) {
    var set = listeners.get(String(event));
    if (!set || set.size === 0) {
      if (String(event) === HELD_EVENT && held.length < 16) held.push(payload);
      return;
    }
    Array.from(set.values()).forEach(function (handler) {
      try { handler(payload); } catch (e) { console.error(e); }
    });
  }

  defineProperty(window, '__PELMIRAN__', {
    value: freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false,
  });
  defineProperty(window, '__PELMIRAN_EVENT__', {
    value: dispatch, writable: false, configurable: false, enumerable: false,
  });
})();
