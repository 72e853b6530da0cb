// The assistant's own texts, and the fixed series of posts: greeting, plan limits, onboarding.
import { escapeMarkdown } from "../kit";
import { featureFlagStore, onboardingKey, userStore } from "../session";
import { subscribe } from "valtio";
import { postBotMessage } from "./chatStore";

/** Pages of the product site, opened in the system browser. */
const siteUrl = import.meta.env.VITE_SITE_URL;
export const sitePages = {
  feedback: `${siteUrl}/feedback`,
  faqs: `${siteUrl}/faqs/`,
  contact: `${siteUrl}/contact/`,
} as const;

const siteLink = (href: string, text: string) => `<a href="${href}" target="_blank">${text}</a>`;

export const AssistantTexts = {
  NOT_AVAILABLE: "Sorry, this feature is not available for your account.",
  NO_PATIENT: "Sorry, I can't find any patient information to start a consultation.",
  STARTING_EPIC: "Starting EPIC consultation",
  CUSTOM_TEMPLATES: 'Create and manage your custom templates <a href="?dialog=templates">here</a>.',
  NO_DICTATION: "I can't find any previous dictation to convert into a consultation.",
  CANNOT_CONVERT: "Sorry, I'm not able to convert your last dictation into a consultation.",
  NO_CONSULTATION: "I can't find any consultation to file a note for.",
  CONSULTATION_GONE: "I can't find that consultation any more, so no note was filed.",
  DICTATION_GONE:
    "I can't find that dictation any more, so I haven't converted anything into a consultation.",
  FALLBACK:
    "I'm still learning new skills. If you would like me to do anything in particular, please " +
    siteLink(sitePages.feedback, "reach out to my programmers with your ideas and feedback") +
    ".",
  FEEDBACK:
    "Reach out to us " + siteLink(sitePages.feedback, "here") + " with your ideas and feedback",
  HELP_FAQS: "If you need help, you might want to look at our " + siteLink(sitePages.faqs, "FAQs"),
  HELP_CONTACT: "You can also always " + siteLink(sitePages.contact, "contact us") + " directly.",
  UPGRADE:
    'Visit <a href="?dialog=account&tab=subscription">Your Account</a> to upgrade your plan.',
  USAGE: 'You can view your current usage <a href="?dialog=account&tab=usage">here</a>.',
  REACHING_LIMIT:
    "Just to let you know, you're reaching the limits for your current plan in this period.",
  EXCEEDED_LIMIT: "Sorry, you've exceeded the limits for your current plan in this period.",
  LIMITS_RESET_ON: "Your limits will reset on ",
  WELCOME_HEADLINE: "**Welcome to MARVEK!**<br/>",
  ONBOARDING_INTRO: "To make the most out of the app, we recommend you follow these steps...",
} as const;

export const onboardingSteps = [
  {
    title: "Check Your WiFi Connection",
    description:
      "Ensure your WiFi connection is stable to avoid any disruptions during your consultations.",
  },
  {
    title: "Check Your Microphones",
    description: "Verify that your microphones are charged, turned on, and connected properly.",
  },
  {
    title: "Set Up Your Profile and Signature",
    description:
      'Complete your profile and add your signature, you do this <a href="?dialog=profile">here</a>.',
  },
  {
    title: "Create Custom Templates",
    description:
      'Prepare your custom templates in advance to streamline your consultation, you can do this <a href="?dialog=templates">here</a>.',
  },
  {
    title: "Set Default Templates",
    description:
      'Configure your default templates, you can do this <a href="?dialog=settings">here</a>.',
  },
] as const;

export function postUsageReachingMessages(): void {
  postBotMessage(AssistantTexts.REACHING_LIMIT);
  postBotMessage(AssistantTexts.UPGRADE);
  postBotMessage(AssistantTexts.USAGE);
}

export function postUsageExceededMessages(): void {
  postBotMessage(AssistantTexts.EXCEEDED_LIMIT);
  // Only with a known end of the period; an unreadable date would show as "Invalid Date".
  const endDate = userStore.usage?.endDate;
  const resetsOn = endDate === undefined ? undefined : new Date(endDate);
  if (resetsOn && !Number.isNaN(resetsOn.getTime())) {
    postBotMessage(AssistantTexts.LIMITS_RESET_ON + resetsOn.toLocaleDateString());
  }
  postBotMessage(AssistantTexts.UPGRADE);
}

export function postOnboardingMessages({ headline }: { headline: boolean }): void {
  postBotMessage(
    (headline ? AssistantTexts.WELCOME_HEADLINE : "") + AssistantTexts.ONBOARDING_INTRO,
  );
  for (const { title, description } of onboardingSteps) {
    postBotMessage(`**${title}**<br/><small style="display:inline-block">${description}</small>`);
  }
}

/** "morning" before 12, "afternoon" before 18, else "evening" (local time). */
export function partOfDay(date: Date): "morning" | "afternoon" | "evening" {
  const hour = date.getHours();
  return hour < 12 ? "morning" : hour < 18 ? "afternoon" : "evening";
}

// The limits also depend on the usage flag, which loads beside the account: watch both stores.
function watchLimit(read: () => boolean, onTurnedTrue: () => void): () => void {
  let previous = read();
  const check = () => {
    const next = read();
    if (next === previous) return;
    previous = next;
    if (next) onTurnedTrue();
  };
  const stops = [subscribe(userStore, check), subscribe(featureFlagStore, check)];
  return () => stops.forEach((stop) => stop());
}

let stopLimitWatchers: (() => void)[] = [];

/** Replaces the limit watchers of an earlier sign-in: each posts when its limit is crossed. */
export function watchUsageLimits(): void {
  stopLimitWatchers.forEach((stop) => stop());
  stopLimitWatchers = [
    watchLimit(
      () => userStore.isReachingUsageLimit,
      () => {
        if (!userStore.hasExceededUsageLimit) postUsageReachingMessages();
      },
    ),
    watchLimit(() => userStore.hasExceededUsageLimit, postUsageExceededMessages),
  ];
}

/** On sign-in: greeting, the plan's limits, and the onboarding steps once per user. */
export function postWelcomeMessages(): void {
  postBotMessage(`Good ${partOfDay(new Date())}, ${escapeMarkdown(userStore.displayName)}!`);
  if (userStore.hasExceededUsageLimit) {
    postUsageExceededMessages();
    return;
  }
  watchUsageLimits();
  if (userStore.isReachingUsageLimit) postUsageReachingMessages();
  const userId = userStore.user?.id;
  if (userId === undefined) return;
  const key = onboardingKey(userId);
  if (localStorage.getItem(key) !== "1") {
    localStorage.setItem(key, "1");
    postOnboardingMessages({ headline: true });
  }
}
