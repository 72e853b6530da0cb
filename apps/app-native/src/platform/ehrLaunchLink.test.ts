import { afterEach, describe, expect, it, vi } from "vitest";
import { parseEhrLaunchLink } from "./ehrLaunchLink";

const INVALID_TOKEN_LOG = "EHR auth: Invalid token received from deep link";
const INVALID_PATIENT_LOG = "EHR auth: Invalid patient ID received from deep link";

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
    ["expires_in of 0", token.replace("3600", "0") + "&patientId=p1"],
    ["expires_in not a number", token.replace("3600", "soon") + "&patientId=p1"],
    ["no access_token", token.replace("access_token=at&", "") + "&patientId=p1"],
    ["an empty scope", token.replace("scope=openid", "scope=") + "&patientId=p1"],
    ["no query at all", ""],
  ])("drops a link with %s as an invalid token", (_, query) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(parseEhrLaunchLink(`brelo://launch?${query}`)).toBeUndefined();
    expect(log).toHaveBeenCalledWith(INVALID_TOKEN_LOG);
  });

  it.each([
    ["no patientId", token],
    ["an empty patientId", `${token}&patientId=`],
  ])("drops a link with %s as an invalid patient", (_, query) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(parseEhrLaunchLink(`brelo://launch?${query}`)).toBeUndefined();
    expect(log).toHaveBeenCalledWith(INVALID_PATIENT_LOG);
  });

  it("throws the decoding error of a dob that is not valid percent-encoding", () => {
    // "%25E0%25A4%25A" decodes once to "%E0%A4%A", which cannot be decoded again.
    expect(() =>
      parseEhrLaunchLink(`brelo://launch?${token}&patientId=p1&dob=%25E0%25A4%25A`),
    ).toThrow(URIError);
  });
});
