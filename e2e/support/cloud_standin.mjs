// The cloud stand-in for end-to-end tests: one Node http server on 127.0.0.1 at the port the
// build compiled into pelmiran-e2e (build/e2e.json), answering what the page calls in the cloud.
// It answers CORS preflights (the web view sends them from pelmiran://localhost), records every
// request, and serves route modules. Each module installs its routes and its switches, and
// resets them between tests:
//
//   export default function install(standin) {
//     standin.route('POST', '/v1/', handler);          // a prefix ends in "/"; else exact path
//     return { switches: { ... defaults }, reset() { ... } };
//   }
//
// Later areas add their module to ROUTE_MODULES below; the legal-query agent is
// standin/legal_query_routes.mjs ("/api/legal-query"). The run protocol is
// the stand-in Runtime under "/v1/" (standin/runtime_routes.mjs); routes are tried in the order
// they were added, so the model routes (standin/model_routes.mjs) answer their two paths under
// "/v1/" before the Runtime sees them. A module that
// answers its own CORS preflights routes the method "OPTIONS"; other preflights get the
// answer below.
import http from 'node:http';

import { within } from '../app_driver.mjs';

import { buildInfo } from './build_info.mjs';
import authRoutes from './standin/auth_routes.mjs';
import legalQueryRoutes from './standin/legal_query_routes.mjs';
import modelRoutes from './standin/model_routes.mjs';
import runtimeRoutes from './standin/runtime_routes.mjs';
import shareRoutes from './standin/share_routes.mjs';
import updateRoutes from './standin/update_routes.mjs';

export const ROUTE_MODULES = [authRoutes, updateRoutes, modelRoutes, legalQueryRoutes, runtimeRoutes, shareRoutes];

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function corsHeaders(req) {
  const origin = req.headers.origin;
  return origin
    ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin', 'Access-Control-Allow-Credentials': 'true' }
    : {};
}

class CloudStandin {
  constructor() {
    this.routes = [];
    this.modules = [];
    this.switches = {};
    this.requests = [];
    this.server = null;
    this.port = buildInfo().standinPort;
    this.origin = buildInfo().standinOrigin;
  }

  /** Adds a route: `path` ending in "/" matches every path under it. */
  route(method, path, handler) {
    this.routes.push({ method: method.toUpperCase(), path, handler });
  }

  /** Installs a route module (see the top of this file). */
  use(module) {
    const installed = module(this) ?? {};
    this.modules.push(installed);
    Object.assign(this.switches, structuredClone(installed.switches ?? {}));
    return installed;
  }

  /** Back to every module's defaults, with an empty request log: call at each test's start. */
  reset() {
    this.requests.length = 0;
    for (const key of Object.keys(this.switches)) delete this.switches[key];
    for (const module of this.modules) {
      Object.assign(this.switches, structuredClone(module.switches ?? {}));
      module.reset?.();
    }
  }

  /** The recorded requests for a path (and method), oldest first. */
  requestsFor(path, method) {
    return this.requests.filter((r) => r.path === path && (method === undefined || r.method === method.toUpperCase()));
  }

  json(res, status, value, req) {
    const body = JSON.stringify(value);
    res.writeHead(status, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(body),
      ...(req ? corsHeaders(req) : {}),
    });
    res.end(body);
  }

  findRoute(method, pathname) {
    return this.routes.find(
      (r) =>
        (r.method === method || (r.method === '*' && method !== 'OPTIONS')) &&
        (r.path.endsWith('/') ? pathname.startsWith(r.path) : pathname === r.path),
    );
  }

  async handle(req, res) {
    const url = new URL(req.url, this.origin);
    const preflightRoute = req.method === 'OPTIONS' ? this.findRoute('OPTIONS', url.pathname) : null;
    if (preflightRoute) {
      await preflightRoute.handler({ req, res, url, body: '', raw: Buffer.alloc(0), record: null, standin: this });
      return;
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...corsHeaders(req),
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    const raw = await readBody(req);
    const text = raw.toString('utf8');
    let body = text;
    if ((req.headers['content-type'] ?? '').includes('json')) {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    const record = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
      at: Date.now(),
    };
    this.requests.push(record);
    const route = this.findRoute(req.method, url.pathname);
    for (const [name, value] of Object.entries(corsHeaders(req))) res.setHeader(name, value);
    if (!route) {
      this.json(res, 404, { error: `no stand-in route for ${req.method} ${url.pathname}` });
      return;
    }
    try {
      await route.handler({ req, res, url, body, raw, record, standin: this });
    } catch (error) {
      if (!res.headersSent) this.json(res, 500, { error: String(error?.stack ?? error) });
      else res.destroy();
    }
  }

  listen() {
    return new Promise((resolve, reject) => {
      // Room for a long query string (a 4,096-character search query, percent-encoded).
      this.server = http.createServer({ maxHeaderSize: 128 * 1024 }, (req, res) => void this.handle(req, res));
      this.server.keepAliveTimeout = 1000;
      // Every socket, upgraded ones too, so that closing ends them all.
      this.sockets = new Set();
      this.server.on('connection', (socket) => {
        this.sockets.add(socket);
        socket.once('close', () => this.sockets.delete(socket));
      });
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', () => resolve(this));
    });
  }

  /** Ends every connection and stops listening; fails after a few seconds if it could not. */
  close() {
    if (!this.server) return Promise.resolve();
    const server = this.server;
    const closed = new Promise((resolve) => server.close(() => resolve()));
    server.closeAllConnections?.();
    for (const socket of this.sockets) socket.destroy();
    return within(closed, 5000, `the cloud stand-in to close (${this.sockets.size} connections open)`).catch(
      (error) => {
        // Not kept alive by a server that would not close: the test file can still end.
        server.unref();
        throw error;
      },
    );
  }
}

/** Starts the stand-in with every route module; `reset()` it at each test's start. */
export async function startCloudStandin() {
  const standin = new CloudStandin();
  for (const module of ROUTE_MODULES) standin.use(module);
  await standin.listen();
  return standin;
}
