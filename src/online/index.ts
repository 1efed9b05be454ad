// The online features' shared pieces, for the screens that use them.
export { Accounts, NO_GRANTS, accountState, grantsOf, type AccountRequest, type AccountState } from './accounts.ts';
export { ServiceClient, type FetchLike, type ServiceClientEnvironment, type Timers } from './client.ts';
export { failureKindOf, failureMessage, readAnswer, resultOf } from './reply.ts';
export { DESKTOP_ONLY_COMMANDS, SERVICE_ROUTES, TOKEN_ONLY_COMMANDS, routeFor, timeoutFor, type ServiceRoute } from './routes.ts';
export { AccountSession, type AccountSnapshot } from './session.ts';
export { TEACHER_FLAG_KEY, TOKEN_KEY, TokenStore, validateToken, type TokenStorage } from './tokenStore.ts';
export * from './types.ts';
