// What the room screens reach outside themselves: the service, the timers and
// the clock. The page's own by default; tests hand in their fakes.
import { callWithToken } from '../../online/service.ts';
import { pageIntervals, type IntervalTimers, type RoomCall } from '../../online/rooms.ts';

export interface RoomsDeps {
  call: RoomCall;
  timers: IntervalTimers;
  now: () => number;
}

export const pageRoomsDeps: RoomsDeps = {
  call: (command, payload) => callWithToken(command, payload),
  timers: pageIntervals,
  now: () => Date.now(),
};

export function roomsDepsWith(partial: Partial<RoomsDeps> | undefined): RoomsDeps {
  return partial ? { ...pageRoomsDeps, ...partial } : pageRoomsDeps;
}
