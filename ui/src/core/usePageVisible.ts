// Whether the page is visible: false while its window is hidden or minimised. What only refreshes what the page
// shows pauses meanwhile and catches up when the page shows again.
import { useEffect, useState } from "react";

export const isPageVisible = (doc: Document = document): boolean => doc.visibilityState !== "hidden";

export function usePageVisible(doc: Document = document): boolean {
  const [visible, setVisible] = useState(() => isPageVisible(doc));
  useEffect(() => {
    const update = () => setVisible(isPageVisible(doc));
    update();
    doc.addEventListener("visibilitychange", update);
    return () => doc.removeEventListener("visibilitychange", update);
  }, [doc]);
  return visible;
}
