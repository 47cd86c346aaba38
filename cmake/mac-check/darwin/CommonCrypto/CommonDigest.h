// CC_SHA(3cc): SHA-256 one-shot and incremental. The context is opaque to us.
#pragma once

#include <stdint.h>

typedef uint32_t CC_LONG;

#define CC_SHA256_DIGEST_LENGTH 32
#define CC_SHA256_BLOCK_BYTES 64

typedef struct {
  uint32_t opaque[26];
} CC_SHA256_CTX;

extern "C" {
int CC_SHA256_Init(CC_SHA256_CTX* context);
int CC_SHA256_Update(CC_SHA256_CTX* context, const void* data, CC_LONG length);
int CC_SHA256_Final(unsigned char* digest, CC_SHA256_CTX* context);
unsigned char* CC_SHA256(const void* data, CC_LONG length, unsigned char* digest);
}
