#pragma once
#include <memory>
#include <string>
#include <vector>

#include "calc/decode/rowsource.h"

// Which decoder reads a map image, and which files the open command takes:
// the one place that decides, for the window and glisko-render alike.

enum class TImageDecoder {
  Jpeg,  // libjpeg-turbo, exact to its float decode
  Vips,  // libvips for everything else; it finds its loader by content
};

// .jpg, .jpeg and .jpe (in any letter case) are JPEG, so a damaged one still says
// "JPEG error #%d"; any other file is JPEG when it begins with the JPEG
// marker FF D8 FF, else libvips'. Throws EGliskoError "Cannot open file %s"
// when a file without a JPEG extension cannot be read.
TImageDecoder DecoderFor(const std::string& path);

// The row source for the image file at path, with the decoder DecoderFor
// chooses; it chooses when the header is read, on the loading thread, since
// looking at the file can block.
std::unique_ptr<TRowSource> ImageRowSource(const std::string& path);

// What the window's open command does with a file, by its extension in any
// letter case.
enum class TOpenKind {
  MapFile,      // .txt
  Image,        // .jpg, .jpeg and ImageExtensions()
  Unsupported,  // anything else
};
TOpenKind OpenKindFor(const std::string& path);

// The same decision where the file's content can be read (glisko-render,
// which scripts may hand any name): a name OpenKindFor knows decides as it
// does, so both programs take every file the window opens alike, but an image
// name holding nothing a decoder reads is Unsupported; a name it does not
// know is an image when a decoder reads the file, else a map file when the
// file is text, else Unsupported. Throws EGliskoError "Cannot open file %s"
// when the content is needed and cannot be read.
TOpenKind OpenKindByContent(const std::string& path);

// The extensions of every image the open command takes (what the desktop
// files under the image types Glisko claims), in lower case with their dot,
// in the order the open dialog lists them.
const std::vector<std::string>& ImageExtensions();

// True when path holds an image that one of the decoders reads: a JPEG by
// its name or marker, or a format libvips recognises and Glisko allows.
// Throws EGliskoError "Cannot open file %s" when the file cannot be read.
bool IsImageFile(const std::string& path);
