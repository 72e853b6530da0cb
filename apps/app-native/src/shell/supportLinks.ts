// Where users turn for help: the support mailbox and the product site's FAQ page (build settings).

export const supportAddress = import.meta.env.VITE_SUPPORT_EMAIL;

/** The product site's FAQ page. */
export const faqUrl = import.meta.env.VITE_FAQ_URL;

/** A mail to support about account set-up, its parts joined as they stand. */
export const supportMailLink =
  "mailto:" +
  supportAddress +
  "?subject=MARVEK: Account setup" +
  "&body=Hi, I'm having trouble logging in.";

/** A plain mail to support. */
export const supportMailTo = `mailto:${supportAddress}`;
