// The application chunk that the entry script loads once the platform is bound.
export { App } from "./shell";
