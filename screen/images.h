// The crunched screen images. Their definitions are generated at build time from art/ by
// tools/crunch_images.
#pragma once

#include <cstdint>

namespace screen {

// Every image is drawn from row 2, column 2.
constexpr uint16_t kImageOffset = 0x00A2;

extern const uint8_t TitleImage[];
extern const uint16_t TitleImageLength;
extern const uint8_t ArtistFormImage[];
extern const uint16_t ArtistFormImageLength;
extern const uint8_t CoderFormImage[];
extern const uint16_t CoderFormImageLength;
extern const uint8_t SiteFormImage[];
extern const uint16_t SiteFormImageLength;

}  // namespace screen
