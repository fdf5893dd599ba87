#pragma once
// Optional authentication of the records on the wire, in three parts: key files and their
// generation (auth_keys.h); the trailer with signing, MACs, checking and the replay memory
// (auth_trailer.h); the signer that uses nonce points made ahead of time (auth_signer.h).
#include "common/auth_keys.h"
#include "common/auth_signer.h"
#include "common/auth_trailer.h"
