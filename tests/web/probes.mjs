// What the browser tests look for on a card's canvas, as functions run inside the page (they see only the
// page's globals). The same in every engine.

// Card 1's greeting has met: its lines 1 and 2 slide in from opposite sides, so both starting at x = 300
// means they have met. The two lines' leftmost white pixels, or null.
export const greetingMet = () => {
  if (!document.getElementById('screen').classList.contains('running')) return null;
  const c = document.getElementById('screen').getContext('2d');
  const band = (top, bottom) => {
    const data = c.getImageData(0, top, 800, bottom - top).data;
    let left = 9999;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240) left = Math.min(left, (i / 4) % 800);
    return left;
  };
  const a = band(18, 30), b = band(33, 45);
  return a >= 300 && a < 308 && b >= 300 && b < 308 ? [a, b] : null;
};
