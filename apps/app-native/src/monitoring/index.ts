// Monitoring's public face.
export {
  monitoring,
  loadTelemetryClient,
  shouldRecordSession,
  internalOrganizationName,
  internalOrganizations,
  actionNameAttribute,
} from "./monitoring";
export type {
  Monitoring,
  MonitoredUser,
  MonitoredOrganization,
  MonitoringInitOptions,
} from "./monitoring";
export { startMonitoring, monitoringServiceName } from "./startMonitoring";
export {
  analyticsDocumentTypes,
  chatIntentIds,
  plainActionNames,
  isAnalyticsActionName,
} from "./actions";
export type {
  AnalyticsActionName,
  AnalyticsDocumentType,
  ChatIntentId,
  PlainActionName,
} from "./actions";
