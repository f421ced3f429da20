// libyaml's event parser over a text, and its document loader over a
// file, kept apart from yamlcore's names.
#include <yaml.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int64_t LibyamlEvents(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  int64_t events = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      events = -1;
      break;
    }
    bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    events++;
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return events;
}

int64_t LibyamlLoadFile(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_file(&parser, f);
  int64_t nodes = 0;
  // The documents are kept until the end, as a loader's caller keeps them.
  std::vector<yaml_document_t> docs;
  for (;;) {
    yaml_document_t doc;
    if (!yaml_parser_load(&parser, &doc)) {
      nodes = -1;
      break;
    }
    if (!yaml_document_get_root_node(&doc)) {
      yaml_document_delete(&doc);
      break;
    }
    nodes += doc.nodes.top - doc.nodes.start;
    docs.push_back(doc);
  }
  yaml_parser_delete(&parser);
  std::fclose(f);
  return nodes;
}
