/** When the splash drawing's last motion (the word mark's fade) has ended, in ms from its start. */
export const splashDrawingMs = 3500;
