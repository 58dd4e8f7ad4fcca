// Trading sessions by the clock of each market's own time zone, Monday to Friday; there is no holiday calendar.
import { marketProfile, type Market } from "./identity";

export type MarketSession = "regular" | "lunch" | "pre" | "post" | "auction" | "closed";

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(timeZone: string): Intl.DateTimeFormat {
  let f = formatters.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone,
      weekday: "short",
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    });
    formatters.set(timeZone, f);
  }
  return f;
}

function clockOf(moment: Date | number, timeZone: string): { weekday: string; minutes: number } {
  let weekday = "";
  let hour = 0;
  let minute = 0;
  for (const part of formatter(timeZone).formatToParts(moment)) {
    if (part.type === "weekday") weekday = part.value;
    else if (part.type === "hour") hour = Number(part.value) % 24;
    else if (part.type === "minute") minute = Number(part.value);
  }
  return { weekday, minutes: hour * 60 + minute };
}

const KNOWN: readonly string[] = ["sh", "sz", "bj", "hk", "us"];

export function getMarketSession(moment: Date | number = Date.now(), market: string = "sh"): MarketSession {
  const m = (KNOWN.includes(market) ? market : "sh") as Market;
  const { weekday, minutes } = clockOf(moment, marketProfile(m).timeZone);
  if (weekday === "Sat" || weekday === "Sun") return "closed";
  if (m === "hk") {
    if ((minutes >= 570 && minutes < 720) || (minutes >= 780 && minutes < 960)) return "regular";
    if (minutes >= 720 && minutes < 780) return "lunch";
    if (minutes >= 960 && minutes <= 970) return "auction";
    return "closed";
  }
  if (m === "us") {
    if (minutes >= 240 && minutes < 570) return "pre";
    if (minutes >= 570 && minutes < 960) return "regular";
    if (minutes >= 960 && minutes < 1200) return "post";
    return "closed";
  }
  if ((minutes >= 570 && minutes <= 690) || (minutes >= 780 && minutes <= 900)) return "regular";
  if (minutes > 690 && minutes < 780) return "lunch";
  return "closed";
}

export function isRegularSession(moment: Date | number = Date.now(), market: string = "sh"): boolean {
  return getMarketSession(moment, market) === "regular";
}
