// The shell's public face: the root component. The page's start-up (./startApplication) is the
// entry script's to run.
export { App } from "./App";
