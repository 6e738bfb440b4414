// The alarm SDK's own Base64 coder (standard alphabet, no line breaks).
#ifndef ALARM_BASE64_H
#define ALARM_BASE64_H

// Encodes inlen bytes into outdata (4 x ceil(inlen / 3) characters, no
// terminator); *outlen, when given, receives that length. 0, or -1 for a
// NULL input or output.
int tzo_alm_base64_encode(char *indata, int inlen, char *outdata, unsigned int *outlen);

// Decodes exactly inlen characters (a multiple of 4; a zero byte ends the
// text early); line feeds, carriage returns and spaces are skipped. Writes
// at most 3 x inlen / 4 bytes and no terminator; *outlen receives the
// count. 0, or -1 for a bad length or a character outside the alphabet.
int tzo_alm_base64_decode(char *indata, int inlen, char *outdata, int *outlen);

#endif // ALARM_BASE64_H
