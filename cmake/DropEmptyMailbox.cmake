# Removes the maintainer's empty e-mail from an LV2 description (cmake -DTTL=dsp.ttl -P ...).
# The framework always writes the vendor's e-mail as foaf:mbox, and an empty one, <>, reads
# as a link to the description file itself, which LV2 hosts then show as the e-mail.
file(READ "${TTL}" text)
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
file(WRITE "${TTL}" "${text}")
