// Where the token record lives: the host's per-user protected store (the Secret Service, or a
// file only the signed-in user can read). Only allow-listed keys get through the host.
import { platform } from "../platform";
import type { SecretsService } from "../platform";

export type SecretStore = SecretsService;

/** The host's protected store, looked up per call. */
export const platformSecretStore: SecretStore = {
  get: (key) => platform.secrets.get(key),
  set: (key, value) => platform.secrets.set(key, value),
  delete: (key) => platform.secrets.delete(key),
};
