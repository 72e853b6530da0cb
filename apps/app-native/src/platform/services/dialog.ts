import { invoke } from "../transport";

export interface DialogService {
  /** The host's confirmation dialog with the buttons "Ok" and "Cancel"; true for Ok. */
  confirm(message: string, title: string): Promise<boolean>;
}

export function createDialog(): DialogService {
  return {
    confirm: async (message, title) =>
      (await invoke<boolean>("plugin:dialog|confirm", { message, title })) === true,
  };
}
