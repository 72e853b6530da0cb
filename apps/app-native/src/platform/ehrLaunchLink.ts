// An EHR hands the application a launch link of its URI scheme carrying a token and a patient:
// brelo://launch?access_token=..&refresh_token=..&expires_in=..&token_type=..&scope=..&patientId=..

export interface EhrPatient {
  fhirId: string;
  firstName: string | null;
  lastName: string | null;
  dob: string;
}

/** The token of an EHR launch; the session adds `expires_at` when it takes the token in. */
export interface EhrLaunchToken {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  token_type: string;
  scope: string;
  expires_at?: number;
  patient: EhrPatient;
  encounter: string;
}

const INVALID_TOKEN_LOG = "EHR auth: Invalid token received from deep link";
const INVALID_PATIENT_LOG = "EHR auth: Invalid patient ID received from deep link";
const INVALID_DOB_LOG = "EHR auth: Invalid date of birth received from deep link";

/** The date of birth is encoded once more inside the already-decoded query; none is empty. */
function decodeDateOfBirth(text: string | null): string | undefined {
  try {
    return decodeURIComponent(text ?? "");
  } catch {
    return undefined;
  }
}

/**
 * Reads a launch link. An incomplete token, a missing patient identifier or a "dob" that is not
 * valid percent-encoding is logged and gives undefined; it never throws, since it runs inside the
 * host's event listener.
 */
export function parseEhrLaunchLink(link: string): EhrLaunchToken | undefined {
  const start = link.indexOf("?");
  const query = start < 0 ? "" : link.slice(start + 1).split("?")[0];
  const params = new URLSearchParams(query);

  const access_token = params.get("access_token");
  const refresh_token = params.get("refresh_token");
  const expires_in = Number(params.get("expires_in"));
  const token_type = params.get("token_type");
  const scope = params.get("scope");
  const patientId = params.get("patientId");

  if (!access_token || !refresh_token || !token_type || !scope || !expires_in) {
    console.error(INVALID_TOKEN_LOG);
    return undefined;
  }
  if (!patientId) {
    console.error(INVALID_PATIENT_LOG);
    return undefined;
  }
  const dob = decodeDateOfBirth(params.get("dob"));
  if (dob === undefined) {
    console.error(INVALID_DOB_LOG);
    return undefined;
  }
  return {
    access_token,
    refresh_token,
    expires_in,
    token_type,
    scope,
    patient: {
      fhirId: patientId,
      firstName: params.get("firstName"),
      lastName: params.get("lastName"),
      dob,
    },
    encounter: params.get("encounter") ?? "",
  };
}
