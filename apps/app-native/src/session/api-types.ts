// The cloud service's requests and answers as the front end relies on them, in the shape the
// typed client reads: one entry per path, one operation per method. Every request carries the
// bearer token (added by the client); an answer outside 200-299 is a failure whose JSON body is
// the error value.

import type { TranscriptionResponse } from "../platform";

// ---------------------------------------------------------------- records

export interface Speciality {
  id: string;
  name: string;
}

export interface UserProfile {
  title: string;
  firstName: string;
  lastName: string;
  credentials: string;
  site: string;
  signature: string;
  specialities: Speciality[];
  imageUrl?: string | null;
}

export interface Organization {
  name: string;
  displayName?: string;
}

export interface User {
  id: string;
  email: string;
  profile: UserProfile;
  organization?: Organization | null;
}

export interface PlanLimit {
  /** Names a number in `Usage`. */
  key: string;
  /** Label shown to the user. */
  name: string;
  /** Absent means unlimited. */
  limit?: number | null;
}

export interface Subscription {
  plan: { type: string; name: string; description?: string };
  /** Absent when no upgrade is offered. */
  upgrade?: { name: string; description?: string; url: string };
  limits: PlanLimit[];
}

/** One number per limit key, and the date on which the usage resets. */
export type Usage = Record<string, number | string | undefined> & { endDate?: string };

/** Flag key to value: a boolean, or a text for flags only the service uses. */
export type FeatureFlagMap = Record<string, boolean | string>;

export interface UserTemplate {
  id: string;
  name: string;
  type: string;
}

export interface CreateTemplateInput {
  type: string;
  name: string;
  example: string;
}

export interface TemplateHeadings {
  headings: string[];
}

export interface DocumentTemplate {
  id: string;
  name: string;
  isCustom: boolean;
}

export interface EhrMetadata {
  name: "epic" | "emis";
  encounterId?: string | null;
  isComplete?: boolean;
  isSuccess?: boolean;
  error?: string | null;
}

export interface ConsultationMetadata {
  patientName?: string | null;
  patientDoB?: string | null;
  patientMrn?: string | null;
  ehr?: EhrMetadata | null;
}

/** One transcription, as the platform's audio service answers it. */
export type { TranscriptionResponse };

export interface SummaryRequest {
  consultationMetadata: ConsultationMetadata;
  transcription: TranscriptionResponse;
  templateId: string;
}

export interface SummaryResponse {
  /** "html", or any other value for plain text. */
  format: string;
  summary: string;
  templateId: string;
}

export interface LetterRequest {
  consultationMetadata: ConsultationMetadata;
  summary: { content: string };
  templateId: string;
}

export interface LetterResponse {
  format: string;
  letter: string;
  templateId: string;
}

export interface CodesSuggestionRequest {
  codingSystem: { name: string };
  document: { body: string; type: "note" };
}

export interface SuggestedCode {
  name: string;
  displayName: string;
  label: string;
  additionalDisplayInfo?: Record<string, unknown>;
}

export interface CodesSuggestionResponse {
  codes: SuggestedCode[];
  codingSystem: { name: string; displayName: string };
}

export interface EpicNoteRequest {
  note: string;
  /** Left out when empty. */
  encounter?: string;
}

export interface WorkflowRunRequest {
  patientMrn: string;
  note: string;
}

export interface HealthResponse {
  status: string;
}

/** An error answer's body: JSON when it parses, else its text. */
export type ApiErrorBody = Record<string, unknown> | string;

// ---------------------------------------------------------------- typed-client plumbing

interface NoParameters {
  query?: never;
  header?: never;
  path?: never;
  cookie?: never;
}

interface JsonContent<T> {
  headers: Record<string, unknown>;
  content: { "application/json": T };
}

interface Responses<Ok> {
  200: JsonContent<Ok>;
  default: JsonContent<ApiErrorBody>;
}

interface Operation<Ok, Parameters = NoParameters> {
  parameters: Parameters;
  requestBody?: never;
  responses: Responses<Ok>;
}

interface OperationWithBody<Body, Ok, Parameters = NoParameters> {
  parameters: Parameters;
  requestBody: { content: { "application/json": Body } };
  responses: Responses<Ok>;
}

/** The methods a path does not offer. */
interface NoMethods {
  parameters: NoParameters;
  get?: never;
  put?: never;
  post?: never;
  delete?: never;
  options?: never;
  head?: never;
  patch?: never;
  trace?: never;
}

type PathItem<Methods> = Omit<NoMethods, keyof Methods> & Methods;

/** The count of earlier failed attempts, sent with every generation request. */
interface RetryCountHeader {
  query?: never;
  header?: { "x-retry-count"?: string };
  path?: never;
  cookie?: never;
}

interface IdPath {
  query?: never;
  header?: never;
  path: { id: string };
  cookie?: never;
}

// ---------------------------------------------------------------- the service

export interface paths {
  "/v1/health": PathItem<{ get: Operation<HealthResponse> }>;
  "/v1/users/me": PathItem<{
    get: Operation<{ user: User }>;
    patch: OperationWithBody<
      { profile: UserProfile },
      { user: Pick<User, "profile"> & Partial<User> }
    >;
  }>;
  "/v1/users/me/plan": PathItem<{ get: Operation<Subscription> }>;
  "/v1/users/me/usage": PathItem<{ get: Operation<{ usage: Usage }> }>;
  "/v1/feature-flags": PathItem<{
    get: Operation<
      FeatureFlagMap,
      { query?: never; header?: { "x-app-version"?: string }; path?: never; cookie?: never }
    >;
  }>;
  "/v1/specialities": PathItem<{ get: Operation<{ specialities: Speciality[] }> }>;
  "/v1/users/me/templates": PathItem<{
    get: Operation<
      { templates: UserTemplate[] },
      { query?: { isCustom?: boolean }; header?: never; path?: never; cookie?: never }
    >;
    post: OperationWithBody<CreateTemplateInput, { template: UserTemplate }>;
  }>;
  "/v1/users/me/templates/{id}": PathItem<{
    delete: Operation<Record<string, unknown>, IdPath>;
  }>;
  "/v1/users/me/templates/{id}/draft-headings": PathItem<{
    get: Operation<TemplateHeadings, IdPath>;
  }>;
  "/v1/transcriptions": PathItem<{
    post: {
      parameters: RetryCountHeader;
      /** Multipart, one part "audio"; sent by the platform's audio service, not this client. */
      requestBody: { content: { "multipart/form-data": FormData } };
      responses: Responses<TranscriptionResponse>;
    };
  }>;
  "/v1/consultations/summary": PathItem<{
    post: OperationWithBody<SummaryRequest, SummaryResponse, RetryCountHeader>;
  }>;
  "/v1/consultations/letter": PathItem<{
    post: OperationWithBody<LetterRequest, LetterResponse, RetryCountHeader>;
  }>;
  "/v1/codes/suggest": PathItem<{
    post: OperationWithBody<CodesSuggestionRequest, CodesSuggestionResponse, RetryCountHeader>;
  }>;
  "/v1/consultations/summary/templates": PathItem<{
    get: Operation<{ templates: DocumentTemplate[] }>;
  }>;
  "/v1/consultations/letter/templates": PathItem<{
    get: Operation<{ templates: DocumentTemplate[] }>;
  }>;
  "/v1/epic/patients/{patientId}/note": PathItem<{
    put: OperationWithBody<
      EpicNoteRequest,
      Record<string, unknown>,
      {
        query?: never;
        header?: { "x-epic-authorization"?: string };
        path: { patientId: string };
        cookie?: never;
      }
    >;
  }>;
  "/v1/workflows/{id}/run": PathItem<{
    post: OperationWithBody<WorkflowRunRequest, Record<string, unknown>, IdPath>;
  }>;
  /** Queried by the host's updater; a release manifest, or 204 when nothing is offered. */
  "/v1/releases/updater/{target}/{arch}/{current_version}": PathItem<{
    get: Operation<
      Record<string, unknown>,
      {
        query?: never;
        header?: never;
        path: { target: string; arch: string; current_version: string };
        cookie?: never;
      }
    >;
  }>;
}

// ---------------------------------------------------------------- the identity provider

/** The identity provider's token answer, as received. */
export interface TokenResponse {
  access_token: string;
  token_type: string;
  expires_in?: number;
  refresh_token?: string;
  scope?: string;
  [key: string]: unknown;
}

export interface TokenErrorBody {
  error?: string;
  error_description?: string;
  [key: string]: unknown;
}

export interface RefreshTokenRequest {
  refresh_token: string;
  grant_type: "refresh_token";
  client_id: string;
}

export interface accountsPaths {
  "/oauth/token": PathItem<{
    post: {
      parameters: NoParameters;
      requestBody: { content: { "application/json": RefreshTokenRequest } };
      responses: { 200: JsonContent<TokenResponse>; default: JsonContent<TokenErrorBody> };
    };
  }>;
}
