/** The dialogs open on the page, the one opened last at the end; Escape belongs to it. */
export const openDialogs: symbol[] = []
