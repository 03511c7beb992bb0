#pragma once
// Byte-order helpers of the cloud feature client: write a value into a new
// byte array or into a given one at a position, and read it back.
// F4 and F8 are the IEEE-754 bit patterns of a float and a double,
// little-endian; I8 (64-bit integer) and U2 (16-bit unsigned) are big-endian.
// A write or read that does not fit the array (or a null array) writes
// nothing and gives false or 0.

#include <cstdint>
#include <memory>

#include "cloud/client/Containers.h"

namespace orvexAR::cloudclient {

using Bytes = Array<unsigned char>;

std::shared_ptr<Bytes> F4_ToYa(float value);
bool F4_ToYa(float value, const std::shared_ptr<Bytes>& bytes, int32_t at);
float F4_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at);

std::shared_ptr<Bytes> F8_ToYa(double value);
bool F8_ToYa(double value, const std::shared_ptr<Bytes>& bytes, int32_t at);
double F8_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at);

std::shared_ptr<Bytes> I8_ToYa(int64_t value);
bool I8_ToYa(int64_t value, const std::shared_ptr<Bytes>& bytes, int32_t at);
int64_t I8_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at);

std::shared_ptr<Bytes> U2_ToYa(uint16_t value);
bool U2_ToYa(uint16_t value, const std::shared_ptr<Bytes>& bytes, int32_t at);
uint16_t U2_FromYa(const std::shared_ptr<Bytes>& bytes, int32_t at);

}  // namespace orvexAR::cloudclient
