import { invoke } from "../transport";

/** The host's protected store, readable only by the signed-in system user. */
export interface SecretsService {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

export function createSecrets(): SecretsService {
  return {
    get: (key) => invoke<string | null>("plugin:secrets|get", { key }),
    set: (key, value) => invoke<void>("plugin:secrets|set", { key, value }),
    delete: (key) => invoke<void>("plugin:secrets|delete", { key }),
  };
}
