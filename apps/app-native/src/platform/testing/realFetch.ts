// The real fetch service over the host, for tests that drive it against the fake host.
export { createFetch } from "../services/fetch";
