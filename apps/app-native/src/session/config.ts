// The session's build settings (config/<profile>.json, "frontend" section).

/** The cloud service's base address. */
export const apiServerUrl: string = import.meta.env.VITE_API_SERVER_URL;

/** The identity provider's host; the profiles give it with its scheme, a bare host means https. */
export const identityProviderDomain: string = import.meta.env.VITE_AUTH0_DOMAIN;

export const accountsBaseUrl: string = /^https?:\/\//.test(identityProviderDomain)
  ? identityProviderDomain
  : `https://${identityProviderDomain}`;

/** The OAuth 2.0 client identifier (not a secret). */
export const identityProviderClientId: string = import.meta.env.VITE_AUTH0_CLIENT_ID;
