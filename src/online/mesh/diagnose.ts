// The connection sheet's report of one leg: its states, and per transceiver
// which way it goes and how many bytes have gone each way.
import type { LegReport, LegState, TransceiverReport } from './types.ts';

const UNKNOWN = '?';

interface ByKind {
  sent: Map<string, number>;
  received: Map<string, number>;
}

/** Bytes of the outbound and inbound RTP streams, summed by kind. */
function bytesByKind(stats: RTCStatsReport | null): ByKind {
  const sent = new Map<string, number>();
  const received = new Map<string, number>();
  stats?.forEach((entry: Record<string, unknown>) => {
    // Older engines name the kind `mediaType`.
    const kind = typeof entry.kind === 'string' ? entry.kind : typeof entry.mediaType === 'string' ? entry.mediaType : null;
    if (!kind) return;
    if (entry.type === 'outbound-rtp' && typeof entry.bytesSent === 'number') {
      sent.set(kind, (sent.get(kind) ?? 0) + entry.bytesSent);
    } else if (entry.type === 'inbound-rtp' && typeof entry.bytesReceived === 'number') {
      received.set(kind, (received.get(kind) ?? 0) + entry.bytesReceived);
    }
  });
  return { sent, received };
}

function transceiverKind(transceiver: RTCRtpTransceiver): string {
  return transceiver.receiver?.track?.kind ?? transceiver.sender?.track?.kind ?? UNKNOWN;
}

function describeTransceiver(transceiver: RTCRtpTransceiver, bytes: ByKind): TransceiverReport {
  const kind = transceiverKind(transceiver);
  // Before negotiation there is no current direction; the wanted one is the best there is.
  const direction: string = transceiver.currentDirection ?? transceiver.direction ?? UNKNOWN;
  return {
    kind,
    direction,
    sending: (direction === 'sendrecv' || direction === 'sendonly') && !!transceiver.sender?.track,
    receiving: direction === 'sendrecv' || direction === 'recvonly',
    bytesSent: bytes.sent.get(kind) ?? 0,
    bytesReceived: bytes.received.get(kind) ?? 0,
  };
}

export async function reportLeg(
  memberId: number,
  state: LegState,
  polite: boolean,
  connection: RTCPeerConnection,
): Promise<LegReport> {
  let stats: RTCStatsReport | null = null;
  try {
    stats = await connection.getStats();
  } catch {
    // A closed or broken connection has no statistics; the counts read 0.
  }
  const bytes = bytesByKind(stats);
  let transceivers: RTCRtpTransceiver[] = [];
  try {
    transceivers = connection.getTransceivers();
  } catch {
    // Closed connections may refuse; the leg is still listed.
  }
  return {
    memberId,
    state,
    polite,
    connectionState: connection.connectionState ?? UNKNOWN,
    iceState: connection.iceConnectionState ?? UNKNOWN,
    transceivers: transceivers.map((t) => describeTransceiver(t, bytes)),
  };
}
