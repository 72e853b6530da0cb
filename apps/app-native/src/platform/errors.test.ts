import { describe, expect, it } from "vitest";
import { AppError, HttpError, MicrophoneAccessError, toError } from "./errors";

const UNSTRINGIFIABLE = "[Unable to stringify the thrown value]";

describe("toError", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;

  it.each([
    ["a string", "boom", '"boom"'],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["an object", { code: 7, text: "x" }, '{"code":7,"text":"x"}'],
    ["undefined", undefined, UNSTRINGIFIABLE],
    ["a function", () => 1, UNSTRINGIFIABLE],
    ["a cycle", cyclic, UNSTRINGIFIABLE],
    ["a BigInt", 10n, UNSTRINGIFIABLE],
  ])("turns %s into an Error with its JSON text", (_, value, message) => {
    const error = toError(value);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
  });

  it("returns an Error unchanged", () => {
    const error = new HttpError(404, "");
    expect(toError(error)).toBe(error);
  });
});

describe("error classes", () => {
  it("HttpError reads '<status>: <text>' and carries the status", () => {
    const cause = new Error("socket");
    const error = new HttpError(503, "timeout", { cause, context: { url: "/v1/health" } });
    expect(error).toBeInstanceOf(AppError);
    expect(error.name).toBe("HTTP");
    expect(error.message).toBe("503: timeout");
    expect(error.statusCode).toBe(503);
    expect(error.cause).toBe(cause);
    expect(error.context).toEqual({ url: "/v1/health" });
    expect(new HttpError(500, "").message).toBe("500: ");
  });

  it("MicrophoneAccessError holds the device in its context; absent options stay undefined", () => {
    const error = new MicrophoneAccessError("Permission denied", {
      context: { deviceId: "mic-2" },
    });
    expect(error.name).toBe("MICROPHONE_ACCESS");
    expect(error.context).toEqual({ deviceId: "mic-2" });
    expect(error.cause).toBeUndefined();
    const bare = new AppError("X", "y");
    expect([bare.context, bare.cause]).toEqual([undefined, undefined]);
  });
});
