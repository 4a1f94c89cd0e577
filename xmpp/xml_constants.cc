/*
 * Each accessor returns a function-local static string, built on the first call and kept until
 * exit, so the references it returns stay valid for as long as callers hold them.
 */
#include "xmpp/xml_constants.h"

namespace buzz {

const std::string& XmlConstants::empty_string() {
  // Default-constructed, so every caller shares this one empty string object.
  static const std::string s;
  return s;
}

const std::string& XmlConstants::encoding_string() {
  static const std::string s("encoding");
  return s;
}

const std::string& XmlConstants::version_string() {
  static const std::string s("version");
  return s;
}

const std::string& XmlConstants::xml_string() {
  static const std::string s("xml");
  return s;
}

const std::string& XmlConstants::xmlns_string() {
  static const std::string s("xmlns");
  return s;
}

const std::string& XmlConstants::xml_namespace() {
  static const std::string s("http://www.w3.org/XML/1998/namespace");
  return s;
}

const std::string& XmlConstants::xmlns_namespace() {
  static const std::string s("http://www.w3.org/2000/xmlns/");
  return s;
}

}  // namespace buzz
