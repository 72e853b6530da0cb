// The shell's public face: the root component and the guard's redirect before its first render. The page's start-up (./startApplication) is the
// entry script's to run.
export { App } from "./App";
export { redirectSignedOutStart } from "./AuthGuard";
