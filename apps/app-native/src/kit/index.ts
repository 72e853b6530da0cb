// The kit's public face: the system's own small components on top of the themed component kit.
// The themed kit's rules come with each of its components (radixStyles.ts), ahead of the
// rules of the components that use them.

export { Sheet, SheetContent } from "./Sheet";
export type { SheetContentProps, SheetPosition } from "./Sheet";
export { Logo, logoPrimaryColor, logoSecondaryColor } from "./Logo";
export type { LogoProps } from "./Logo";
export { Progress } from "./Progress";
export type { ProgressProps } from "./Progress";
export { ProgressButton } from "./ProgressButton";
export type { ProgressButtonProps } from "./ProgressButton";
export { Spinner, spinnerSizes, spinnerDimensions } from "./Spinner";
export type { SpinnerProps, SpinnerSize } from "./Spinner";
export { SuperscriptBadge } from "./SuperscriptBadge";
export type { SuperscriptBadgeProps } from "./SuperscriptBadge";
export { Toast } from "./Toast";
export type { AccentColor } from "./Toast";
export { createIcon } from "./createIcon";
export type { IconProps } from "./createIcon";
export { MicrophoneIcon, ThumbsUpIcon, ThumbsDownIcon } from "./icons";
export { breakpoints, useMediaQuery, useBreakpoint } from "./breakpoints";
export type { Breakpoint } from "./breakpoints";
export { sleep } from "./sleep";
export { cx } from "./classNames";

export { SplashScreen, VersionLine } from "./splash/SplashScreen";
export { AnimatedLogo } from "./splash/AnimatedLogo";
export { AnimatedArc } from "./splash/AnimatedArc";
export type { AnimatedArcProps } from "./splash/AnimatedArc";
export { arcGeometry } from "./splash/arcGeometry";
export type { ArcGeometry, ArcShape, ArcDirection } from "./splash/arcGeometry";
export { SideRoute, dialogParam, tabParam, useQueryUpdate } from "./navigation";
export type { NavigationState } from "./navigation";
export { debounce } from "./debounce";
export { escapeMarkdown, browserLinkUrl } from "./outsideText";
