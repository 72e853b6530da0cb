/// <reference types="vite/client" />

// Build settings from config/<profile>.json, fixed at build time by vite.config.ts:
// the "frontend" section as VITE_<KEY>, the "app" section as VITE_APP_<KEY>.
interface ImportMetaEnv {
  readonly VITE_PROFILE: string;

  readonly VITE_API_SERVER_URL: string;
  readonly VITE_AUTH0_DOMAIN: string;
  readonly VITE_AUTH0_CLIENT_ID: string;
  readonly VITE_DATADOG_APPLICATION_ID: string;
  readonly VITE_DATADOG_CLIENT_TOKEN: string;
  readonly VITE_DATADOG_SITE: string;
  readonly VITE_SITE_URL: string;
  readonly VITE_FAQ_URL: string;
  readonly VITE_FEEDBACK_URL: string;
  readonly VITE_CONTACT_URL: string;
  readonly VITE_PROFILE_URL: string;
  readonly VITE_SUPPORT_EMAIL: string;

  readonly VITE_APP_IDENTIFIER: string;
  readonly VITE_APP_NAME: string;
  readonly VITE_APP_VERSION: string;
  readonly VITE_APP_DESCRIPTION: string;
  readonly VITE_APP_AUTHORS: string;
  readonly VITE_APP_SCHEME: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
