FROM debian:12 AS build
ARG VERSION=1
RUN apt-get update && \
    apt-get install -y curl # fetch
COPY --from=build /src /dst
ENV PATH="/opt/bin:$PATH"
CMD ["./run", "--flag"]
