import { Select } from "@radix-ui/themes";
import { useSnapshot } from "valtio";
import type { Recorder } from "../audio";
import styles from "./AudioDeviceSelect.module.css";

/** The recorder's microphone, chosen from its device list. */
export function AudioDeviceSelect({ recorder }: { recorder: Recorder }) {
  const { deviceList, deviceId } = useSnapshot(recorder);
  const hasDevices = deviceList.length > 0;
  return (
    <Select.Root
      size="1"
      // An empty value shows the placeholder.
      value={hasDevices ? (deviceId ?? "") : ""}
      disabled={!hasDevices}
      onValueChange={(chosen) => void recorder.setDeviceId(chosen)}
    >
      <Select.Trigger
        className={styles.trigger}
        variant="ghost"
        placeholder="Fetching devices..."
        aria-label="Microphone"
      />
      <Select.Content position="popper">
        {deviceList.map((device) => (
          <Select.Item key={device.deviceId} value={device.deviceId}>
            {device.label}
          </Select.Item>
        ))}
      </Select.Content>
    </Select.Root>
  );
}
