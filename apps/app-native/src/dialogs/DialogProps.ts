/** What every dialog of the dialog layer takes. */
export interface DialogProps {
  open: boolean;
  /** Called with the new open state; the dialog layer closes a dialog by its query. */
  onOpenChange: (open: boolean) => void;
}
