// Sign-in in the cloud: the hand-off poll and exchange, the browser's "/workstation-login"
// (which signs the session in, as a new user signing in at the browser would), and the hosted
// sign-in endpoints the client calls, for one test user.
import crypto from 'node:crypto';

const USER = {
  id: '5b0c6c9e-6a47-4c3e-9a4e-1c2d3e4f5a6b',
  aud: 'authenticated',
  role: 'authenticated',
  email: 'advocate@example.test',
  app_metadata: { provider: 'email', providers: ['email'] },
  user_metadata: {},
  created_at: '2026-01-01T00:00:00Z',
};

function base64url(value) {
  return Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');
}

export default function install(standin) {
  const state = { sessions: new Map(), refreshTokens: new Set(), codes: new Map(), accessTokens: [] };

  function issueTokens() {
    const now = Math.floor(Date.now() / 1000);
    const lifetime = standin.switches.accessTokenLifetime;
    const payload = {
      sub: USER.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: USER.email,
      iat: now,
      exp: now + lifetime,
      session_id: crypto.randomUUID(),
    };
    const accessToken = `${base64url({ alg: 'HS256', typ: 'JWT' })}.${base64url(payload)}.${base64url(crypto.randomBytes(32))}`;
    const refreshToken = crypto.randomBytes(16).toString('hex');
    state.refreshTokens.add(refreshToken);
    state.accessTokens.push(accessToken);
    return { accessToken, refreshToken, expiresAt: now + lifetime, lifetime };
  }

  // The user as the cloud answers it: `appMetadata` adds members such as the tenant and the
  // organisation the Runtime features need.
  const user = () => ({ ...USER, app_metadata: { ...USER.app_metadata, ...standin.switches.appMetadata } });

  function session(tokens) {
    return {
      access_token: tokens.accessToken,
      token_type: 'bearer',
      expires_in: tokens.lifetime,
      expires_at: tokens.expiresAt,
      refresh_token: tokens.refreshToken,
      user: user(),
    };
  }

  const helpers = {
    /** Signs a browser session in (what "/workstation-login" does unless `holdLogin`). */
    completeLogin(sessionId) {
      state.sessions.set(sessionId, issueTokens());
    },
    /** A fresh 43-character hand-off code the exchange accepts once. */
    issueHandoffCode() {
      const code = crypto.randomBytes(32).toString('base64url');
      state.codes.set(code, issueTokens());
      return code;
    },
    /** Every access token issued since the last reset, oldest first. */
    issuedAccessTokens: () => [...state.accessTokens],
    user: USER,
  };
  standin.auth = helpers;

  standin.route('GET', '/workstation-login', ({ res, url }) => {
    const sessionId = url.searchParams.get('session_id') ?? '';
    if (sessionId && !standin.switches.holdLogin) helpers.completeLogin(sessionId);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>Signed in</title><p>You are signed in. Return to Pelmiran.</p>');
  });

  standin.route('POST', '/api/workstation/handoff/poll', ({ req, res, body }) => {
    const tokens = state.sessions.get(body?.sessionId);
    if (!tokens) return standin.json(res, 200, { status: 'pending' }, req);
    state.sessions.delete(body.sessionId);
    standin.json(
      res,
      200,
      { status: 'authenticated', accessToken: tokens.accessToken, refreshToken: tokens.refreshToken },
      req,
    );
  });

  standin.route('POST', '/api/workstation/handoff/exchange', ({ req, res, body }) => {
    const tokens = state.codes.get(body?.code);
    if (!tokens) return standin.json(res, 400, { error: 'This sign-in code is not valid.' }, req);
    state.codes.delete(body.code);
    standin.json(res, 200, { accessToken: tokens.accessToken, refreshToken: tokens.refreshToken }, req);
  });

  standin.route('GET', '/auth/v1/user', ({ req, res }) => {
    const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');
    if (bearer.split('.').length !== 3) return standin.json(res, 401, { code: 401, msg: 'invalid JWT' }, req);
    standin.json(res, 200, user(), req);
  });

  standin.route('POST', '/auth/v1/token', async ({ req, res, url, body }) => {
    const grant = url.searchParams.get('grant_type');
    if (standin.switches.refreshDelayMs > 0) await new Promise((r) => setTimeout(r, standin.switches.refreshDelayMs));
    if (grant === 'refresh_token') {
      if (!state.refreshTokens.has(body?.refresh_token)) {
        return standin.json(res, 400, { error: 'invalid_grant', error_description: 'Invalid Refresh Token' }, req);
      }
      return standin.json(res, 200, session(issueTokens()), req);
    }
    if (grant === 'password' && body?.email === USER.email && body?.password === standin.switches.password) {
      return standin.json(res, 200, session(issueTokens()), req);
    }
    standin.json(res, 400, { error: 'invalid_grant', error_description: 'Invalid login credentials' }, req);
  });

  standin.route('POST', '/auth/v1/logout', ({ req, res }) => {
    res.writeHead(204, {});
    res.end();
    void req;
  });

  return {
    switches: {
      holdLogin: false, // "/workstation-login" records the visit but signs nothing in
      accessTokenLifetime: 3600,
      refreshDelayMs: 0,
      password: 'correct horse battery staple',
      appMetadata: {}, // merged into the user's app_metadata
    },
    reset() {
      state.sessions.clear();
      state.codes.clear();
      state.accessTokens.length = 0;
    },
  };
}
