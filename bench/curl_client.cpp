/*
 * Writes a list of requests as one curl configuration file, runs curl on it and reads back one
 * line of figures per request. The lines name no path, so callers pair answers with requests by
 * position.
 */
#include "curl_client.h"

#include <cstdio>
#include <cstdlib>

#include "http_client.h"

namespace bench {

std::vector<CurlAnswer> CurlOverTls(const std::vector<CurlRequest> &requests,
                                    const std::string &config_file)
{
    std::string authorization = AuthorizationLine();
    // The line ends in CRLF for http_client's own requests; curl ends header lines itself, and a
    // line break would split the quoted value.
    authorization = authorization.substr(0, authorization.find('\r'));
    std::string config;
    for (const CurlRequest &request : requests) {
        config += "url = \"https://127.0.0.1:8443" + request.path + "\"\n"
                  "request = \"" + request.method + "\"\n"
                  "output = \"/dev/null\"\n"
                  "insecure\nsilent\ngloboff\n"
                  "max-time = 120\n"
                  "write-out = \"%{http_code} %{time_total} %{speed_download} %{speed_upload}\\n\"\n";
        if (!authorization.empty()) {
            config += "header = \"" + authorization + "\"\n";
        }
        if (request.method == "PROPFIND") {
            config += "header = \"Depth: 1\"\n";
        }
        if (!request.upload_file.empty()) {
            config += "upload-file = \"" + request.upload_file + "\"\n";
        }
        // Options written before "next" do not carry over to the request after it, which is why
        // the shared ones are repeated for each.
        if (&request != &requests.back()) {
            config += "next\n";
        }
    }
    std::vector<CurlAnswer> answers;
    FILE *file = std::fopen(config_file.c_str(), "w");
    if (file == nullptr) {
        return answers;
    }
    std::fputs(config.c_str(), file);
    std::fclose(file);
    FILE *curl = popen(("curl --config " + config_file).c_str(), "r");
    if (curl == nullptr) {
        return answers;
    }
    CurlAnswer answer;
    double down = 0, up = 0;
    while (std::fscanf(curl, "%d %lf %lf %lf", &answer.status, &answer.seconds, &down, &up) == 4) {
        // curl gives a rate for each direction; the larger is that of the direction the body went.
        answer.bytes_per_second = down > up ? down : up;
        answers.push_back(answer);
    }
    pclose(curl);
    return answers;
}

}  // namespace bench
