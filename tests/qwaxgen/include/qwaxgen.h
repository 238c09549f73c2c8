// qwaxgen: the test-only writer of qwax files. It is written from the byte
// layouts of the format, field by field, and shares no code with the reader.
#pragma once
