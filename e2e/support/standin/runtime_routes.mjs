// The stand-in Runtime (e2e/support/runtime/server.mjs) mounted in the cloud stand-in: the run
// protocol under "/v1/" and its control routes under "/__standin/runtime/", with its own CORS
// preflight answers. Tests reach it in process as `standin.runtime` (scripts, switches, its
// request log with headers and body bytes, the trust lists of its keys); the cloud stand-in's
// reset resets it.
import { createRuntimeStandin } from '../runtime/server.mjs';

export default function install(standin) {
  const runtime = createRuntimeStandin();
  standin.runtime = runtime;
  const mount = ({ req, res, raw }) => runtime.handle(req, res, raw);
  for (const prefix of ['/v1/', '/__standin/runtime/']) {
    for (const method of ['OPTIONS', 'GET', 'POST', 'PUT']) standin.route(method, prefix, mount);
  }
  return {
    switches: {},
    reset() {
      runtime.reset();
    },
  };
}
