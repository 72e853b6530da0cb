// The assistant's public face: the chat and its messages, the intents and their matcher, the
// server workflows, and the assistant's start-up (which the page's start-up runs).
export {
  chatStore,
  botMessageQueue,
  sendUserMessage,
  addBotMessage,
  postBotMessage,
  useChat,
} from "./chatStore";
export type {
  BotMessage,
  ChatAttachment,
  ChatMessage,
  ChatState,
  UserMessageMetadata,
} from "./chatStore";
export { createTaskQueue } from "./taskQueue";
export type { Task, TaskQueue } from "./taskQueue";
export { createWorkflow, WorkflowMessages } from "./workflow";
export type { Workflow, WorkflowContext, WorkflowId, WorkflowStatus } from "./workflow";
export { chatIntents, fallbackIntent, intentMatcher, matchIntent } from "./intents";
export type { ChatIntent } from "./intents";
export {
  AssistantTexts,
  onboardingSteps,
  partOfDay,
  postOnboardingMessages,
  postUsageExceededMessages,
  postUsageReachingMessages,
  postWelcomeMessages,
  sitePages,
  watchUsageLimits,
} from "./messages";
export { answerUserMessage, startAssistant, watchEhrLaunch } from "./assistant";
