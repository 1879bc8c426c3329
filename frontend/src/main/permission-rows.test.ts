import { describe, expect, it } from "vitest";
import {
  accessibilityChecked,
  accessibilityRowState,
  microphoneRowState,
  newlyGranted,
  rowView,
  shouldPoll,
} from "./permission-rows";
import type { AccessibilityData } from "./step-data";

const mic = (status: string | undefined, requesting = false) => ({ status, requesting });
const ax = (status: string | undefined, flags: Partial<AccessibilityData> = {}): AccessibilityData => ({
  status,
  requesting: false,
  hasPrompted: false,
  checkedAfterAttempt: false,
  ...flags,
});

describe("permission rows", () => {
  it.each([
    [mic(undefined), false, "idle"],
    [mic(undefined), true, "granted"],
    [mic("notDetermined"), false, "idle"],
    [mic("granted"), false, "granted"],
    [mic("denied"), true, "blocked"],
    [mic("restricted"), false, "blocked"],
    [mic("unsupported"), false, "blocked"],
    [mic("granted", true), false, "requesting"],
  ])("microphone %j (step completed: %s) is %s", (data, completed, state) => {
    expect(microphoneRowState(data, completed)).toBe(state);
  });

  it.each([
    [ax(undefined), false, "idle"],
    [ax(undefined), true, "granted"],
    [ax("granted"), false, "granted"],
    [ax("notDetermined"), false, "idle"],
    [ax("notDetermined", { hasPrompted: true }), false, "idle"],
    [ax("notDetermined", { checkedAfterAttempt: true }), false, "idle"],
    [ax("notDetermined", { hasPrompted: true, checkedAfterAttempt: true }), false, "blocked"],
    [ax("notDetermined", { requesting: true, hasPrompted: true, checkedAfterAttempt: true }), false, "requesting"],
  ])("Accessibility %j (step completed: %s) is %s", (data, completed, state) => {
    expect(accessibilityRowState(data, completed)).toBe(state);
  });

  it.each([
    ["microphone", "granted", "onboarding.permission.enabled", undefined, undefined],
    ["microphone", "requesting", "onboarding.permission.requesting", "common.enable:request:disabled", "common.systemSettings:openSettings"],
    ["accessibility", "idle", "onboarding.permission.notYetEnabled", "common.enable:request", "common.systemSettings:openSettings"],
    ["microphone", "blocked", "onboarding.permission.accessDenied", undefined, "common.systemSettings:openSettings"],
    ["accessibility", "blocked", "onboarding.accessibility.blocked", "common.systemSettings:openSettings", "onboarding.accessibility.restartKestro:restart"],
  ] as const)("%s %s: %s with %s and %s", (kind, state, status, primary, secondary) => {
    const view = rowView(kind, state);
    const button = (b?: { label: string; action: string; disabled?: boolean }) =>
      b && [b.label, b.action, ...(b.disabled ? ["disabled"] : [])].join(":");
    expect([view.status, button(view.primary), button(view.secondary)]).toEqual([status, primary, secondary]);
  });

  it.each([
    [undefined, true],
    ["notDetermined", true],
    ["denied", true],
    ["granted", false],
    ["unsupported", false],
  ])("polls while the status is %j: %s", (status, polls) => {
    expect(shouldPoll(status)).toBe(polls);
  });

  it.each([
    ["a plain check takes whether we prompted", ax(undefined, { hasPrompted: true }), "notDetermined", undefined, true],
    ["a plain check before any prompt", ax(undefined), "notDetermined", undefined, false],
    ["a check after opening the settings", ax(undefined), "notDetermined", true, true],
    ["granted clears the mark", ax(undefined, { hasPrompted: true }), "granted", true, false],
  ])("Accessibility check: %s", (_name, data, status, afterAttempt, mark) => {
    expect(accessibilityChecked(data, status, afterAttempt)).toMatchObject({ status, checkedAfterAttempt: mark });
  });

  it.each([
    { previous: ["notDetermined", "denied"], current: ["granted", "granted"], granted: ["microphone", "accessibility"] },
    { previous: ["notDetermined", "notDetermined"], current: ["granted", "notDetermined"], granted: ["microphone"] },
    // The first answer of a check is no change: a step that opens on granted rows announces nothing.
    { previous: [undefined, undefined], current: ["granted", "granted"], granted: [] },
    { previous: ["granted", "notDetermined"], current: ["granted", "denied"], granted: [] },
  ])("from $previous to $current, newly granted: $granted", ({ previous, current, granted }) => {
    const statuses = ([microphone, accessibility]: (string | undefined)[]) => ({ microphone, accessibility });
    expect(newlyGranted(statuses(previous), statuses(current))).toEqual(granted);
  });
});
