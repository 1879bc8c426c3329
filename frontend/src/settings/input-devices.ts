// The input-device drop-down of the dictation tab: its options, its line and the patch it writes.
import type { SettingsPatch } from "../core/settings";
import type { TextKey } from "../i18n/en-US";
import type { Translate } from "../controls/translate";

export interface InputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

/** The last device list and how its last read went. */
export interface DeviceList {
  status: "checking" | "ready" | "unavailable";
  devices: InputDevice[];
}

export interface DeviceOption {
  value: string;
  label: string;
}

/** A stored id, or none for the system default ("" counts as none). */
function storedId(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

export function deviceOptions(t: Translate, list: DeviceList, stored: unknown): DeviceOption[] {
  const options: DeviceOption[] = [{ value: "", label: t("settings.dictation.systemDefault") }];
  options.push(...list.devices.map((device) => ({ value: device.id, label: device.name })));
  const id = storedId(stored);
  if (id !== null && !list.devices.some((device) => device.id === id)) {
    options.push({ value: id, label: list.status === "ready" ? t("settings.dictation.unavailableDevice", { device: id }) : id });
  }
  return options;
}

export function deviceLine(list: DeviceList, stored: unknown): TextKey {
  if (list.status === "unavailable") return "settings.dictation.inputDevicesUnavailable";
  const id = storedId(stored);
  if (list.status === "ready" && id !== null && !list.devices.some((device) => device.id === id)) {
    return "settings.dictation.inputDeviceUnavailable";
  }
  return "settings.dictation.inputDeviceSub";
}

/** The empty value stands for the system default, written as null. */
export function devicePatch(value: string): SettingsPatch {
  return { dictation: { inputDeviceId: value === "" ? null : value } };
}

export function selectedDevice(stored: unknown): string {
  return storedId(stored) ?? "";
}
