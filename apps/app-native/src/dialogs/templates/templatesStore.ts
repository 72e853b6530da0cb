// The signed-in user's own summary templates: the list, a creation from an example note, and
// deletions. The store outlives the templates dialog and is emptied when the user changes.
import { proxy, useSnapshot } from "valtio";
import { subscribeKey } from "valtio/utils";
import { HttpError, platform } from "../../platform";
import {
  forgetDefaultSummaryTemplate,
  getApiClient,
  userStore,
  type ApiResult,
  type CreateTemplateInput,
  type UserTemplate,
} from "../../session";

export const TemplatesTab = {
  LIST: "list",
  CREATE: "create",
} as const;
export type TemplatesTab = (typeof TemplatesTab)[keyof typeof TemplatesTab];

export const templateTips = [
  "Give this a try by doing a mock consultation",
  "Set it as your default template",
  "Change the template by uploading another template with different text",
] as const;

export interface TemplatesState {
  templates?: UserTemplate[];
  isFetchingTemplates: boolean;
  fetchTemplatesError?: Error;
  isCreatingTemplate: boolean;
  createTemplateError?: Error;
  createTemplateInput: CreateTemplateInput;
  /** The template created last; marked "New" in the list. */
  createTemplateResult?: UserTemplate;
  isDeletingTemplate: boolean;
  /** The template being deleted, or whose deletion failed. */
  deleteTemplateId?: string;
  deleteTemplateError?: Error;
  readonly canCreateTemplate: boolean;
}

const emptyInput = (): CreateTemplateInput => ({ type: "SUMMARY", name: "", example: "" });

export const templatesStore = proxy<TemplatesState>({
  isFetchingTemplates: false,
  isCreatingTemplate: false,
  createTemplateInput: emptyInput(),
  isDeletingTemplate: false,
  get canCreateTemplate() {
    if (this.isCreatingTemplate) return false;
    const { name, type, example } = this.createTemplateInput;
    return Boolean(name && type && example);
  },
});

/**
 * Runs one request: an answer outside 2xx, or a 2xx without what `usable` looks for, becomes an
 * `HttpError` with its status and the body as context; a request that gets no answer becomes an
 * error with the same text and the failure as its cause. Either is logged and handed back.
 */
async function request<T>(
  failureText: string,
  send: () => Promise<ApiResult<T>>,
  usable: (data: T) => boolean = () => true,
): Promise<{ data?: T; failure?: Error }> {
  try {
    const { data, error, response } = await send();
    if (response.ok && data !== undefined && usable(data)) return { data };
    const failure = new HttpError(response.status, failureText, {
      context: response.ok ? data : error,
    });
    platform.logger.error(failure);
    return { failure };
  } catch (cause) {
    const failure = new Error(failureText, { cause });
    platform.logger.error(failure);
    return { failure };
  }
}

export function resetCreateTemplateInput(): void {
  templatesStore.createTemplateInput = emptyInput();
}

export function resetCreateTemplateError(): void {
  templatesStore.createTemplateError = undefined;
}

export function resetDeleteTemplateError(): void {
  templatesStore.deleteTemplateError = undefined;
}

/** Merges the keys into the input; any edit clears the last creation's error. */
export function updateCreateTemplateInput(input: Partial<CreateTemplateInput>): void {
  Object.assign(templatesStore.createTemplateInput, input);
  templatesStore.createTemplateError = undefined;
}

// Each change of user starts a new epoch: an answer asked for in an earlier one belongs to the
// previous user and is dropped. The latest fetch owns the busy flag.
let ownerEpoch = 0;
let latestFetch = 0;

export async function fetchTemplates(): Promise<void> {
  const epoch = ownerEpoch;
  const fetchId = ++latestFetch;
  templatesStore.fetchTemplatesError = undefined;
  templatesStore.isFetchingTemplates = true;
  // An answer without its list is a failure: taken as "no list yet" it would ask again at once.
  const { data, failure } = await request(
    "Failed to fetch user templates",
    () => getApiClient().GET("/v1/users/me/templates", { params: { query: { isCustom: true } } }),
    (answer) => Array.isArray(answer.templates),
  );
  if (epoch === ownerEpoch) {
    if (data) templatesStore.templates = data.templates;
    else templatesStore.fetchTemplatesError = failure;
  }
  if (fetchId === latestFetch) templatesStore.isFetchingTemplates = false;
}

/** Never rejects: a failure is kept in `createTemplateError`, and the input stays. */
export async function createTemplate(): Promise<void> {
  if (!templatesStore.canCreateTemplate) return;
  templatesStore.createTemplateResult = undefined;
  templatesStore.createTemplateError = undefined;
  templatesStore.isCreatingTemplate = true;
  const epoch = ownerEpoch;
  const input = { ...templatesStore.createTemplateInput };
  const { data, failure } = await request("Failed to create user template", () =>
    getApiClient().POST("/v1/users/me/templates", { body: input }),
  );
  if (epoch !== ownerEpoch) {
    // Made for the previous user: nothing of it belongs in this user's list.
  } else if (data) {
    templatesStore.createTemplateResult = data.template;
    resetCreateTemplateInput();
    void fetchTemplates();
  } else {
    templatesStore.createTemplateError = failure;
  }
  templatesStore.isCreatingTemplate = false;
}

export async function deleteTemplate(id: string): Promise<void> {
  templatesStore.deleteTemplateError = undefined;
  templatesStore.isDeletingTemplate = true;
  templatesStore.deleteTemplateId = id;
  const epoch = ownerEpoch;
  // Only the status counts: the body is left unread, whatever it holds.
  const { failure } = await request("Failed to delete user template", () =>
    getApiClient().DELETE("/v1/users/me/templates/{id}", {
      params: { path: { id } },
      parseAs: "stream",
    }),
  );
  // Asked for by the previous user: the reset at the change of user has settled this state.
  if (epoch !== ownerEpoch) return;
  if (failure) {
    templatesStore.deleteTemplateError = failure;
  } else {
    templatesStore.deleteTemplateId = undefined;
    forgetDefaultSummaryTemplate(id);
    void fetchTemplates();
  }
  templatesStore.isDeletingTemplate = false;
}

export const templatesOperations = {
  resetCreateTemplateInput,
  resetCreateTemplateError,
  resetDeleteTemplateError,
  updateCreateTemplateInput,
  fetchTemplates,
  createTemplate,
  deleteTemplate,
};

/** The store's snapshot, taken in step with every change, with its operations. */
export function useTemplates() {
  return { ...useSnapshot(templatesStore, { sync: true }), ...templatesOperations };
}

// The list belongs to the signed-in user: a sign-out or another user's record drops it, so the
// next showing loads the new user's templates.
let listOwnerId = userStore.user?.id;
subscribeKey(userStore, "user", (user) => {
  if (user && user.id === listOwnerId) return;
  listOwnerId = user?.id;
  ownerEpoch += 1;
  templatesStore.templates = undefined;
  templatesStore.createTemplateResult = undefined;
  templatesStore.fetchTemplatesError = undefined;
  templatesStore.createTemplateError = undefined;
  templatesStore.deleteTemplateError = undefined;
  templatesStore.deleteTemplateId = undefined;
  templatesStore.isDeletingTemplate = false;
  // The template being typed is the previous user's clinical text.
  resetCreateTemplateInput();
});
