// @ts-check
// The host's REST APIs as a backend calls them: the messaging send API, with the host's token as
// the bearer token and the host's project.

/**
 * A refusal of a REST request: the HTTP status, and as `code` the messaging error code of the
 * answer's details (`UNREGISTERED`, say), else the service's error status.
 */
export class RestError extends Error {
  /** @param {string} message @param {number} status @param {string | undefined} code */
  constructor(message, status, code) {
    super(message);
    this.name = 'RestError';
    this.status = status;
    this.code = code;
  }
}

/**
 * Sends `message` with `POST /v1/projects/{project}/messages:send`; resolves with the service's
 * answer, `{name: "projects/…/messages/<id>"}`, and the message id alone as `id` (the id of the
 * notification it makes on the device).
 * @param {{origin: string, token: string, projectId: string}} host
 * @param {object} message @param {{validateOnly?: boolean}} [options]
 * @returns {Promise<{id: string, name: string}>}
 */
export async function sendMessage(host, message, { validateOnly } = {}) {
  const path = `/v1/projects/${encodeURIComponent(host.projectId)}/messages:send`;
  const body = validateOnly === undefined ? { message } : { message, validateOnly };
  const response = await fetch(new URL(path, host.origin), {
    method: 'POST',
    headers: { authorization: `Bearer ${host.token}`, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  /** @type {any} */
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    answer = undefined;
  }
  if (!response.ok) {
    const error = answer?.error;
    const details = Array.isArray(error?.details) ? error.details : [];
    const code =
      details.find((/** @type {any} */ detail) => typeof detail?.errorCode === 'string')
        ?.errorCode ?? error?.status;
    throw new RestError(
      `push: the send API answered ${response.status}${code ? ` ${code}` : ''}: ` +
        `${error?.message ?? text}`,
      response.status,
      code,
    );
  }
  if (typeof answer?.name !== 'string')
    throw new Error(`push: the send API answered without a message name: ${text}`);
  return { id: answer.name.slice(answer.name.lastIndexOf('/') + 1), name: answer.name };
}
