// SPDX-License-Identifier: GPL-3.0-or-later
// The exporter's JSON and its event stream (web/API.md).

class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

export async function getJson(path) {
  const response = await fetch(path, { headers: { Accept: 'application/json' }, cache: 'no-store' });
  let body = null;
  try {
    body = await response.json();
  } catch {
    // A body that is not JSON is reported below by the status, or as such.
  }
  if (!response.ok) throw new ApiError(body && typeof body.error === 'string' ? body.error : `${response.status} ${response.statusText}`, response.status);
  if (body === null || typeof body !== 'object') throw new ApiError(`${path} did not answer with JSON`, response.status);
  return body;
}

// Follows the rounds: onRound(data) for each, onState('connecting' | 'live' | 'reconnecting'),
// onReconnect() once the stream is back after a loss, when rounds may have been missed.
// EventSource retries by itself after a lost connection, but gives up on an answer that is not a
// stream (a 503 when the exporter has too many): then it is opened again here, after a pause.
export function followRounds({ onRound, onState, onReconnect, retrySeconds = 5 }) {
  let source = null;
  let lost = false;
  const open = () => {
    source = new EventSource('/api/v1/events');
    source.addEventListener('open', () => {
      onState('live');
      if (lost) {
        lost = false;
        onReconnect();
      }
    });
    source.addEventListener('error', () => {
      lost = true;
      onState('reconnecting');
      if (source.readyState === EventSource.CLOSED) setTimeout(open, retrySeconds * 1000);
    });
    source.addEventListener('round', (event) => {
      let data;
      try {
        data = JSON.parse(event.data);
      } catch {
        console.warn('an event that is not JSON was ignored');
        return;
      }
      if (data && typeof data === 'object') onRound(data);
    });
  };
  onState('connecting');
  open();
  return () => source && source.close();
}

// Calls read() until it succeeds, after a pause that doubles from 2 s up to 30 s; each failure
// goes to onFailure(error, pause), which returns false to stop trying. True once read succeeded.
export async function readUntilDone(read, onFailure) {
  for (let pause = 2; ; pause = Math.min(30, pause * 2)) {
    try {
      await read();
      return true;
    } catch (error) {
      if (onFailure(error, pause) === false) return false;
      await new Promise((resolve) => setTimeout(resolve, pause * 1000));
    }
  }
}
