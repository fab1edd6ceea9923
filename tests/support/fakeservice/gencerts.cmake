# Makes the certificates of the fake service with the openssl tool.
# Run as: cmake -DOPENSSL=<openssl> -DOUT=<folder> -P gencerts.cmake
# Test material only: never installed, never part of the program's bundle.
file(MAKE_DIRECTORY ${OUT})

function(run)
    execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${OUT}
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed: ${errors}")
    endif()
endfunction()

function(make_ca name subject)
    run(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout ${name}.key -out ${name}.pem
        -subj ${subject}
        -addext "basicConstraints=critical,CA:TRUE"
        -addext "keyUsage=critical,keyCertSign,cRLSign")
endfunction()

# make_signed(<name> <subject> <issuer> <serial> <extension lines>)
function(make_signed name subject issuer serial extensions)
    file(WRITE ${OUT}/${name}.ext "${extensions}\n")
    run(req -new -newkey rsa:2048 -nodes -keyout ${name}.key -out ${name}.csr -subj ${subject})
    run(x509 -req -in ${name}.csr -CA ${issuer}.pem -CAkey ${issuer}.key -set_serial ${serial}
        -days 825 -sha256 -extfile ${name}.ext -out ${name}.pem)
    file(REMOVE ${OUT}/${name}.csr ${OUT}/${name}.ext)
endfunction()

set(leaf "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth")
set(localnames "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1")

make_ca(ca "/O=Harvo tests/CN=Harvo Test CA")
make_ca(rogue-ca "/O=Somebody else/CN=Rogue Test CA")
make_signed(localhost "/CN=localhost" ca 1001 "${leaf}\n${localnames}")
make_signed(wronghost "/CN=wrong.invalid" ca 1002 "${leaf}\nsubjectAltName=DNS:wrong.invalid")
make_signed(rogue "/CN=localhost" rogue-ca 1003 "${leaf}\n${localnames}")
make_signed(intermediate "/O=Harvo tests/CN=Harvo Test Intermediate" ca 1004
    "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign")
make_signed(behind-intermediate "/CN=localhost" intermediate 1005 "${leaf}\n${localnames}")
