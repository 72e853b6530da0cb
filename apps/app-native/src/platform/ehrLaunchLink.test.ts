import { afterEach, describe, expect, it, vi } from "vitest";
import { parseEhrLaunchLink } from "./ehrLaunchLink";

const INVALID_TOKEN_LOG = "EHR auth: Invalid token received from deep link";
const INVALID_PATIENT_LOG = "EHR auth: Invalid patient ID received from deep link";
const INVALID_DOB_LOG = "EHR auth: Invalid date of birth received from deep link";

const token = "access_token=at&refresh_token=rt&expires_in=3600&token_type=Bearer&scope=openid";

describe("parseEhrLaunchLink", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("reads a complete link", () => {
    const link =
      `brelo://launch?${token}&patientId=Tbt3KuCY0B5PSrJvCu2j-PlK.aiHsu2xUjUM8bWpetXoB` +
      "&encounter=enc-9&firstName=Ann+Marie&lastName=O%27Neil&dob=1970%252D01%252D31";
    expect(parseEhrLaunchLink(link)).toEqual({
      access_token: "at",
      refresh_token: "rt",
      expires_in: 3600,
      token_type: "Bearer",
      scope: "openid",
      patient: {
        fhirId: "Tbt3KuCY0B5PSrJvCu2j-PlK.aiHsu2xUjUM8bWpetXoB",
        firstName: "Ann Marie",
        lastName: "O'Neil",
        dob: "1970-01-31",
      },
      encounter: "enc-9",
    });
  });

  it("gives empty encounter and dob and null names when the link has only token and patient", () => {
    expect(parseEhrLaunchLink(`brelo://launch?${token}&patientId=p1`)).toMatchObject({
      patient: { fhirId: "p1", firstName: null, lastName: null, dob: "" },
      encounter: "",
    });
  });

  it("reads only up to a second question mark, with '+' as a blank", () => {
    const parsed = parseEhrLaunchLink(
      `brelo://launch?${token}&patientId=p1&scope=x&firstName=Jo+Ann?lastName=ignored`,
    );
    expect(parsed?.patient).toMatchObject({ firstName: "Jo Ann", lastName: null });
  });

  it.each([
    ["expires_in of 0", token.replace("3600", "0") + "&patientId=p1", INVALID_TOKEN_LOG],
    ["expires_in not a number", token.replace("3600", "soon") + "&patientId=p1", INVALID_TOKEN_LOG],
    ["no access_token", token.replace("access_token=at&", "") + "&patientId=p1", INVALID_TOKEN_LOG],
    [
      "an empty scope",
      token.replace("scope=openid", "scope=") + "&patientId=p1",
      INVALID_TOKEN_LOG,
    ],
    ["no query at all", "", INVALID_TOKEN_LOG],
    ["no patientId", token, INVALID_PATIENT_LOG],
    ["an empty patientId", `${token}&patientId=`, INVALID_PATIENT_LOG],
    // "%25E0%25A4%25A" decodes once to "%E0%A4%A", which cannot be decoded again.
    [
      "a dob that is not percent-encoding",
      `${token}&patientId=p1&dob=%25E0%25A4%25A`,
      INVALID_DOB_LOG,
    ],
    ["a dob with a stray percent sign", `${token}&patientId=p1&dob=12%25`, INVALID_DOB_LOG],
  ])("drops a link with %s, with its own log line and without throwing", (_, query, line) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(parseEhrLaunchLink(`brelo://launch?${query}`)).toBeUndefined();
    expect(log.mock.calls).toEqual([[line]]);
  });
});
