// libyaml's event parser over a text, kept apart from yamlcore's names.
#include <yaml.h>

#include <cstdint>
#include <string>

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
