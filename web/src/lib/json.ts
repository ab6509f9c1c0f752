// A JSON object as the page receives it from the host or a service. Its members stay untyped:
// the schema check has already seen the message, or the reader takes each member defensively
// (`Array.isArray`, `typeof … === 'string'`) where it uses it, so a cast at every read would
// add noise without adding a check.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type JsonObject = Record<string, any>;
