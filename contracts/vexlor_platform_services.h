/* External web links and the platform service queue: the strict URL check,
 * the per-frame link action gate, and a bounded queue of short requests that
 * a host-installed handler answers. Plain C with fixed-size state.
 *
 * Crosses: game module <-> host: the game submits links and requests; a host
 * installs the handler that answers them (and the link host of the host
 * table opens links).
 * Implemented by: vexlor_dynload/c/vexlor_platform_services.c, in the
 * module, exported as vexlor_external_url_* and vexlor_platform_service_*.
 * Called by: the runtime's link and service calls on the game thread; a
 * host's handler, from the thread that drains the queue.
 * Lifetimes: the queue's slots and texts are fixed-size storage of the
 * module; a request's bytes are copied in, a response's copied out. */
#ifndef VEXLOR_PLATFORM_SERVICES_H
#define VEXLOR_PLATFORM_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "vexlor_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VEXLOR_EXTERNAL_URL_MIN_BYTES = 8,
  VEXLOR_EXTERNAL_URL_MAX_BYTES = 2048,

  VEXLOR_PLATFORM_SERVICE_SLOTS = 16,
  VEXLOR_PLATFORM_SERVICE_PAYLOAD_MAX = 128,
  VEXLOR_PLATFORM_SERVICE_TEXT_MAX = 512,

  /* The handler took the request and will publish its response later. */
  VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED = 1,
  /* Statuses the queue publishes itself; 1 to 3 are the handler's. */
  VEXLOR_PLATFORM_SERVICE_STATUS_NO_HANDLER = 4,
  VEXLOR_PLATFORM_SERVICE_STATUS_HANDLER_ERROR = 5
};

/* A link may be opened while `allowed` is 1 and `blocked` is 0; opening one
 * uses the grant up. */
typedef struct VexlorExternalUrlActionGate {
  int32_t allowed;
  int32_t blocked;
} VexlorExternalUrlActionGate;

/* 160 bytes. */
typedef struct VexlorPlatformServiceRequest {
  int32_t service_id;
  int32_t operation;
  int32_t request_key;
  uint8_t zero[4];
  int64_t id;
  uint32_t length;
  uint8_t payload[132]; /* printable ASCII, then zeros */
} VexlorPlatformServiceRequest;

/* 544 bytes. */
typedef struct VexlorPlatformServiceResponse {
  int32_t service_id;
  int32_t operation;
  int32_t request_key;
  int32_t status;
  int32_t value;
  uint32_t byte_length;
  uint32_t char_count;
  uint8_t text[516]; /* UTF-8 without NUL, then a NUL, then zeros */
} VexlorPlatformServiceResponse;

typedef int32_t (*VexlorExternalUrlOpen)(const uint8_t* bytes, size_t length, void* user_data);
typedef int32_t (*VexlorPlatformServiceHandler)(const VexlorPlatformServiceRequest* request, void* user_data);

/* 1 when the bytes are an acceptable http or https link, else 0. */
VEXLOR_EXPORT int32_t vexlor_external_url_validate(const uint8_t* bytes, size_t length);

VEXLOR_EXPORT void vexlor_external_url_action_begin_frame(VexlorExternalUrlActionGate* gate, int32_t allowed,
                                                          int32_t blocked);
VEXLOR_EXPORT void vexlor_external_url_action_clear(VexlorExternalUrlActionGate* gate);
/* -1 invalid URL; 1 opened; 0 otherwise. */
VEXLOR_EXPORT int32_t vexlor_external_url_action_request(VexlorExternalUrlActionGate* gate, const uint8_t* bytes,
                                                         size_t length, VexlorExternalUrlOpen open, void* user_data);

VEXLOR_EXPORT void vexlor_platform_service_set_handler(VexlorPlatformServiceHandler handler, void* user_data);
/* Empties both queues; the handler and the id sequence stay. */
VEXLOR_EXPORT void vexlor_platform_service_reset(void);
/* 1 queued, 0 queue full, -1 refused. */
VEXLOR_EXPORT int32_t vexlor_platform_service_submit(int32_t service_id, int32_t operation, int32_t request_key,
                                                     const uint8_t* bytes, size_t length);
/* 1 stored, 0 response queue full, -1 refused. */
VEXLOR_EXPORT int32_t vexlor_platform_service_publish_response(int64_t id, int32_t status, int32_t value,
                                                               const uint8_t* text, size_t length);
/* 1 a response was taken, 0 none waiting, -1 refused (also when the oldest
 * response's text exceeds text_capacity; it then stays queued). */
VEXLOR_EXPORT int32_t vexlor_platform_service_poll(VexlorPlatformServiceResponse* response, int32_t text_capacity);

/* The number of UTF-8 characters of valid UTF-8 text, or -1 when the bytes
 * are not valid UTF-8. */
int64_t vexlor_utf8_char_count(const uint8_t* bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
