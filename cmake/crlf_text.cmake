# Writes the text file INPUT as OUTPUT with CRLF line ends, the way Windows
# editors expect a README or a notice.
file(READ ${INPUT} content)
string(REPLACE "\r\n" "\n" content "${content}")
string(REPLACE "\n" "\r\n" content "${content}")
file(WRITE ${OUTPUT} "${content}")
